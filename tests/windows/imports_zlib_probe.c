/* A program linked against zlib's import library, as the shell once was:
   it imports zlib1.dll, which a clean Windows lacks. The import test must
   refuse it (windows.imports.refuses). */
#include <zlib.h>

int main(void)
{
    return zlibVersion()[0] == '\0';
}
