// A stand-in for the system's shell link class, which the installer tests
// register for CLSID_ShellLink while an installer runs. Wine's shell link
// takes properties through IPropertyStore and drops them (GetValue answers
// E_NOTIMPL and the .lnk it saves carries none), so the identity an
// installer gives its Start-menu shortcut could not be read back. This
// object hands every IShellLinkW and IPersistFile call to Wine's own shell
// link, so the .lnk on disk is the real one, and keeps the properties
// itself. Each IPersistFile::Save appends what was saved to the file named
// by VELMORA_SHELL_LINK_RECORD, as UTF-8 lines:
//   saved <path as given to Save, or the loaded file's when null>
//   property <{fmtid}>,<pid> <vt>[ <text, for VT_LPWSTR>]   (each committed one)
//   end
// Only properties committed before the save are written: SetValue without
// Commit changes nothing on disk. While VELMORA_SHELL_LINK_REFUSE_COMMIT is
// set, Commit fails with E_FAIL, as for a shortcut whose properties cannot
// be written. While VELMORA_SHELL_LINK_HOLD names an event, each Save, once
// recorded, returns only when that event is set (or after two minutes): a
// shortcut slow to save, which holds its installer at that step.
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <windows.h>
#include <objbase.h>
#include <propsys.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace {

// Number of Link objects alive: the Link constructor adds one, its destructor takes one away, and
// DllCanUnloadNow reads the total.
std::atomic<long> objects{0};

// Null and empty text both come back as an empty string, so callers need no check of their own.
std::string utf8(const wchar_t* text) {
    if (!text || !*text) return {};
    // A length of -1 makes the reported size include the terminating null: "abc" gives 4. The
    // second call fills all 4 bytes, and the final resize to 3 drops the null, which would
    // otherwise end up inside the record.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string key_text(const PROPERTYKEY& key) {
    wchar_t guid[64] = {};
    // The text form is 38 characters with its braces, plus a null, so 64 is ample.
    StringFromGUID2(key.fmtid, guid, 64);
    return utf8(guid) + "," + std::to_string(key.pid);
}

void append_record(const std::string& text) {
    wchar_t path[MAX_PATH * 4] = {};
    // Zero means the variable is unset or empty, and then nothing is recorded. Neither this nor a
    // file that cannot be opened is reported, so recording has no effect on the result of Save.
    if (GetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", path, static_cast<DWORD>(std::size(path))) == 0) return;
    // Append access puts each write at the end of the file, and OPEN_ALWAYS creates it on the
    // first save but keeps earlier records afterwards. The share flags let others read or append
    // while this handle is open.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void hold() {
    wchar_t name[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"VELMORA_SHELL_LINK_HOLD", name, MAX_PATH) == 0) return;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!event) return;
    WaitForSingleObject(event, 120'000);
    CloseHandle(event);
}

// Ordering for the map, since PROPERTYKEY has none: the raw bytes of fmtid first, then pid, so pid
// 2 precedes pid 5 under one fmtid. This order also decides what GetAt returns for an index and
// how the property lines are sorted in a record.
struct KeyLess {
    bool operator()(const PROPERTYKEY& a, const PROPERTYKEY& b) const {
        const int order = std::memcmp(&a.fmtid, &b.fmtid, sizeof(GUID));
        return order != 0 ? order < 0 : a.pid < b.pid;
    }
};

// A PROPVARIANT that owns its copy.
struct Value {
    PROPVARIANT v;
    // The map's operator[] needs this: it creates an empty value before the assignment fills it.
    Value() { PropVariantInit(&v); }
    explicit Value(const PROPVARIANT& from) {
        PropVariantInit(&v);
        // Duplicates the string behind a VT_LPWSTR too, so the caller may clear its own variant
        // straight after SetValue.
        PropVariantCopy(&v, &from);
    }
    Value(const Value& other) : Value(other.v) {}
    Value& operator=(const Value& other) {
        // Without this test, assigning a value to itself would clear the source before copying it.
        if (this != &other) {
            PropVariantClear(&v);
            PropVariantCopy(&v, &other.v);
        }
        return *this;
    }
    ~Value() { PropVariantClear(&v); }
};

using Properties = std::map<PROPERTYKEY, Value, KeyLess>;

class Link final : public IShellLinkW, public IPersistFile, public IPropertyStore {
public:
    // Takes over the caller's references to both interfaces without AddRef; the destructor gives
    // them back. The new object starts with a count of one, which belongs to whoever created it.
    Link(IShellLinkW* link, IPersistFile* file) : link_(link), file_(file) { ++objects; }
    ~Link() {
        file_->Release();
        link_->Release();
        --objects;
    }

    // IUnknown, through each of the three interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is reachable through three bases, so it is always answered through IShellLinkW:
        // COM compares IUnknown pointers to tell whether two interfaces are one object. Each cast
        // also selects the right base address, which a plain `this` would not.
        if (iid == IID_IUnknown || iid == IID_IShellLinkW)
            *out = static_cast<IShellLinkW*>(this);
        else if (iid == IID_IPersistFile || iid == IID_IPersist)
            *out = static_cast<IPersistFile*>(this);
        else if (iid == IID_IPropertyStore)
            *out = static_cast<IPropertyStore*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because no member may be read once the object has deleted itself.
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IShellLinkW: Wine's own.
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR a, int b, WIN32_FIND_DATAW* c, DWORD d) override {
        return link_->GetPath(a, b, c, d);
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* a) override { return link_->GetIDList(a); }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE a) override { return link_->SetIDList(a); }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR a, int b) override { return link_->GetDescription(a, b); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR a) override { return link_->SetDescription(a); }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR a, int b) override {
        return link_->GetWorkingDirectory(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR a) override { return link_->SetWorkingDirectory(a); }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR a, int b) override { return link_->GetArguments(a, b); }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR a) override { return link_->SetArguments(a); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* a) override { return link_->GetHotkey(a); }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD a) override { return link_->SetHotkey(a); }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* a) override { return link_->GetShowCmd(a); }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int a) override { return link_->SetShowCmd(a); }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR a, int b, int* c) override {
        return link_->GetIconLocation(a, b, c);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR a, int b) override { return link_->SetIconLocation(a, b); }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR a, DWORD b) override { return link_->SetRelativePath(a, b); }
    HRESULT STDMETHODCALLTYPE Resolve(HWND a, DWORD b) override { return link_->Resolve(a, b); }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR a) override { return link_->SetPath(a); }

    // IPersistFile: Wine's own, and the record of each save.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* a) override { return file_->GetClassID(a); }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return file_->IsDirty(); }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, DWORD mode) override {
        const HRESULT hr = file_->Load(name, mode);
        if (SUCCEEDED(hr)) {
            // Wine reads no properties from a file.
            current_.clear();
            committed_.clear();
            loaded_ = name ? name : L"";
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR name, BOOL remember) override {
        const HRESULT hr = file_->Save(name, remember);
        if (SUCCEEDED(hr)) {
            std::string record = "saved " + utf8(name ? name : loaded_.c_str()) + "\n";
            for (const auto& [key, value] : committed_) {
                record += "property " + key_text(key) + " " + std::to_string(value.v.vt);
                if (value.v.vt == VT_LPWSTR) record += " " + utf8(value.v.pwszVal);
                record += "\n";
            }
            append_record(record + "end\n");
            hold();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR a) override { return file_->SaveCompleted(a); }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* a) override { return file_->GetCurFile(a); }

    // IPropertyStore: kept here.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        // Counts the working set, uncommitted values included.
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(current_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key) return E_POINTER;
        // Must come before the iterator is advanced: with two properties, 0 and 1 pass and 2 is
        // refused, as stepping past the end is undefined.
        if (index >= current_.size()) return E_INVALIDARG;
        auto it = current_.begin();
        std::advance(it, index);
        *key = it->first;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        // Initialised before the lookup, so an absent key yields S_OK with VT_EMPTY rather than an
        // error. A value that is found is copied, and the caller has to clear that copy.
        PropVariantInit(value);
        const auto it = current_.find(key);
        return it == current_.end() ? S_OK : PropVariantCopy(value, &it->second.v);
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        // Adds the key or replaces its value. A VT_EMPTY value is stored like any other and still
        // counts as an entry.
        current_[key] = Value(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        // With no buffer the call returns the size needed, terminator included, so any set
        // variable gives nonzero and an unset one gives 0. It is read on every Commit, and a
        // refusal leaves the earlier committed set in place.
        if (GetEnvironmentVariableW(L"VELMORA_SHELL_LINK_REFUSE_COMMIT", nullptr, 0) != 0) return E_FAIL;
        // Replaces the whole set with deep copies, so a later SetValue cannot alter what Save
        // writes.
        committed_ = current_;
        return S_OK;
    }

private:
    std::atomic<long> refs_{1};
    IShellLinkW* link_;
    IPersistFile* file_;
    // What SetValue changes and the reading methods see.
    Properties current_;
    // Snapshot taken by the last successful Commit; the only set Save records.
    Properties committed_;
    // Name from the last successful Load, used in the record when Save gets a null name.
    std::wstring loaded_;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Fixed counts, because the one factory is a static object that no Release may destroy.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Link has no support for an outer object, so aggregation is refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        // Wine's shell link, from shell32 itself rather than through the
        // registry, which names this stand-in.
        HMODULE shell32 = LoadLibraryW(L"shell32.dll");
        if (!shell32) return HRESULT_FROM_WIN32(GetLastError());
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(shell32, "DllGetClassObject")));
        if (!get) return E_UNEXPECTED;
        IClassFactory* real_factory = nullptr;
        HRESULT hr = get(CLSID_ShellLink, IID_IClassFactory, reinterpret_cast<void**>(&real_factory));
        if (FAILED(hr)) return hr;
        IShellLinkW* link = nullptr;
        hr = real_factory->CreateInstance(nullptr, IID_IShellLinkW, reinterpret_cast<void**>(&link));
        // The link holds its own reference, so the factory can go whether or not creation
        // succeeded.
        real_factory->Release();
        if (FAILED(hr)) return hr;
        IPersistFile* file = nullptr;
        hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        if (FAILED(hr)) {
            // No Link owns this reference yet, so it has to be released here.
            link->Release();
            return hr;
        }
        Link* object = new Link(link, file);
        // The object starts at one reference; a successful query makes it two, and the Release
        // leaves one for the caller. For an unsupported interface the same Release drops it to
        // zero, which deletes the Link and frees both of Wine's interfaces.
        hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the shell link class is served; any other gets a null pointer and this error.
    if (clsid != CLSID_ShellLink) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    // Unloading is allowed only once every Link is gone, since their methods live in this module.
    return objects.load() == 0 ? S_OK : S_FALSE;
}
