// Stands in, in the installer tests, for the shell an update replaces. Run
// from the installed program file, it holds that file as a running shell
// does (Windows lets no one write a running program's file) until the
// event named by its one argument is set, and then ends with 0. It ends by
// itself after two minutes, so that a broken test leaves nothing running.
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (!event) return 3;
    WaitForSingleObject(event, 120'000);
    CloseHandle(event);
    return 0;
}
