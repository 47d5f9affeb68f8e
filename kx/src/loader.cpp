// Plug-in loading: the one place that talks to the system's loader for
// shared libraries, so every platform branch lives in this file.
#include "kx/host.hpp"

#include "description_file.hpp"
#include "failures.hpp"
#include "module_check.hpp"
#include "param_list.hpp"
#include "registry.hpp"
#include "report.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

namespace kx {
namespace {

namespace fs = std::filesystem;

// ---- The system's loader --------------------------------------------------

#if defined(_WIN32)
using Module = HMODULE;
constexpr const char* kLibrarySuffix = ".dll";
constexpr const char* kOwnFileName = "kx.dll";

std::string lastError()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length)
                                                         : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Null and the reason when the file cannot be loaded. With an absolute
// path, the library's own folder is searched for what it needs.
Module openModule(const fs::path& file, std::string& why)
{
    Module m = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr)
        why = lastError();
    return m;
}

KtNodeLoaderFn findLoader(Module m)
{
    FARPROC entry = GetProcAddress(m, KX_NODE_LOADER_SYMBOL);
    return reinterpret_cast<KtNodeLoaderFn>(reinterpret_cast<void*>(entry));
}

fs::path ownFile()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownFile), &self))
        return {};
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(self, buffer, MAX_PATH);
    return n == 0 || n == MAX_PATH ? fs::path() : fs::path(std::wstring(buffer, n));
}

// The entries of `folder`; false with the reason when it cannot be listed
// (`no_memory` tells when that was for want of memory).
bool listFolder(const fs::path& folder, std::vector<fs::path>& entries, std::string& why,
                bool& no_memory)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    no_memory = ec == std::errc::not_enough_memory;
    if (ec)
        why = ec.message();
    return !ec;
}
#else
using Module = void*;
#if defined(__APPLE__)
constexpr const char* kLibrarySuffix = ".dylib";
constexpr const char* kOwnFileName = "libkx.dylib";
#else
constexpr const char* kLibrarySuffix = ".so";
constexpr const char* kOwnFileName = "libkx.so";
#endif

Module openModule(const fs::path& file, std::string& why)
{
    // Everything resolved now, so that a missing symbol fails the load here
    // rather than in the middle of a render; nothing leaks into the global
    // namespace where two plug-ins could clash.
    Module m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        const char* e = dlerror();
        why = e != nullptr ? e : "the system loader refused it";
    }
    return m;
}

KtNodeLoaderFn findLoader(Module m)
{
    dlerror();
    void* entry = dlsym(m, KX_NODE_LOADER_SYMBOL);
    return reinterpret_cast<KtNodeLoaderFn>(entry);
}

void ownFileAnchor() {}

fs::path ownFile()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFileAnchor), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return fs::path(info.dli_fname);
}

// The entries of `folder`; false with the reason when it cannot be listed
// (`no_memory` tells when that was for want of memory). Not
// std::filesystem::directory_iterator: libstdc++ ends the process when an
// allocation fails inside it, even with an error_code given.
bool listFolder(const fs::path& folder, std::vector<fs::path>& entries, std::string& why,
                bool& no_memory)
{
    int error = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..")
                entries.push_back(folder / entry->d_name);
        }
    } else {
        error = errno;
    }
    no_memory = error == ENOMEM;
    if (error != 0)
        why = std::strerror(error);
    return error == 0;
}
#endif

// ---- Loading ----------------------------------------------------------------

// More node types than any plug-in has: a NodeLoader that answers true for
// every index would otherwise never let the load end.
constexpr int kMaxTypesPerFile = 4096;

std::string display(const fs::path& p)
{
    return p.u8string();
}

// Why a host's command line (NODE_TYPE name=value ..., options starting
// with '-') could not name a type, or null when it can. Control characters
// are also refused because they would garble every message naming it.
const char* unreachableName(const std::string& name)
{
    if (name.front() == '-')
        return "a name may not start with '-' (it would read as an option)";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '=')
            return "a name may not contain '=' (it would read as a parameter value)";
        if (u <= 0x20 || u == 0x7F)
            return "a name may not contain spaces or control characters";
    }
    return nullptr;
}

// Whether the system loader's reason is a failed allocation.
bool outOfMemoryText(const std::string& why)
{
    for (const char* sign : {"allocate", "memory", "shared object descriptor"}) {
        const std::string_view s(sign);
        const auto at = std::search(why.begin(), why.end(), s.begin(), s.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (at != why.end())
            return true;
    }
    return false;
}

std::string majorOf(const std::string& version)
{
    return version.substr(0, version.find('.'));
}

class Loader {
public:
    explicit Loader(LoadResult& result) : result_(result) {}

    void loadPath(const std::string& given)
    {
        const fs::path path(given);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            fail(path, "no such file or folder");
            return;
        }
        if (fs::is_directory(status))
            loadFolder(path);
        else
            loadFile(path);
    }

private:
    void loadFolder(const fs::path& folder)
    {
        std::vector<fs::path> entries;
        std::string why;
        bool no_memory = false;
        if (!listFolder(folder, entries, why, no_memory)) {
            if (no_memory)
                result_.out_of_memory = true;
            fail(folder, "cannot list the folder: " + why);
            return;
        }
        std::vector<fs::path> files;
        for (fs::path& entry : entries) {
            std::error_code ec;
            if (!fs::is_regular_file(entry, ec) || entry.extension() != kLibrarySuffix)
                continue;
            if (isOwnLibrary(entry))
                continue;
            files.push_back(std::move(entry));
        }
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename().native() < b.filename().native();
        });
        for (const fs::path& f : files)
            loadFile(f);
    }

    static bool isOwnLibrary(const fs::path& file)
    {
        if (file.filename() == kOwnFileName)
            return true;
        static const fs::path own = ownFile();
        std::error_code ec;
        return !own.empty() && fs::equivalent(file, own, ec);
    }

    void loadFile(const fs::path& given)
    {
        std::error_code ec;
        fs::path file = fs::absolute(given, ec);
        if (ec)
            file = given;
        std::string why = detail::moduleFileProblem(file);
        if (!why.empty()) {
            fail(file, "not loaded: " + why);
            return;
        }
        Module module = openModule(file, why);
        // The system's loader allocates as it goes and says that it ran
        // out of memory only in its text, at times as a file it could not
        // open: a file just checked and refused is tried once more, and a
        // refusal for want of memory counts as that, not as a bad file.
        if (module == nullptr)
            module = openModule(file, why);
        if (module == nullptr) {
            if (outOfMemoryText(why))
                result_.out_of_memory = true;
            fail(file, "cannot load it as a shared library: " + why);
            return;
        }
        // The system hands back the same module for a file loaded before,
        // under whatever path; the path it was first loaded by stays its
        // name, so that its types are known as its own when it is walked
        // again (a second load reports the same errors and registers
        // nothing new). Modules stay loaded for the life of the process:
        // registered types point into them.
        const std::string source = display(loaded().emplace(module, file).first->second);
        const KtNodeLoaderFn node_loader = findLoader(module);
        if (node_loader == nullptr) {
            fail(file, std::string("it exports no ") + KX_NODE_LOADER_SYMBOL + " function");
            return;
        }
        descriptions_ = detail::readDescriptionFile(detail::descriptionPathFor(file));
        types_seen_.clear();
        if (descriptions_.fault)
            warn(detail::faultLine(descriptions_.path, *descriptions_.fault) +
                 "; its node types show types and defaults only");
        int index = 0;
        for (; index < kMaxTypesPerFile; ++index) {
            KtNodeDescription d;
            // A known fill: a field the plug-in leaves alone reads as empty.
            std::memset(&d, 0, sizeof d);
            bool more = false;
            try {
                more = node_loader(index, &d);
            } catch (...) {
                fail(file, std::string(KX_NODE_LOADER_SYMBOL) + "(" + std::to_string(index) +
                               ") ended with an exception");
                return;
            }
            if (!more)
                break;
            if (!addType(file, source, index, d))
                return;
        }
        if (index == kMaxTypesPerFile)
            fail(file, std::string(KX_NODE_LOADER_SYMBOL) + " still answers after " +
                           std::to_string(kMaxTypesPerFile) + " node types; the rest were ignored");
        warnUndescribedTypes();
    }

    // A description of a type the plug-in does not provide is a mistake
    // in the file (a misspelt name, most likely).
    void warnUndescribedTypes()
    {
        for (const detail::TypeDescription& t : descriptions_.types) {
            if (std::find(types_seen_.begin(), types_seen_.end(), t.type) != types_seen_.end())
                continue;
            warn(detail::faultLine(descriptions_.path,
                                   {t.line, "the plug-in provides no node type " +
                                                detail::quoted(t.type) +
                                                "; its description is "
                                                "not used"}));
        }
    }

    // Registers one described type. False when the rest of the file cannot
    // be trusted (another interface version lays the record out its own way).
    bool addType(const fs::path& file, const std::string& source, int index,
                 const KtNodeDescription& d)
    {
        const std::string which =
            std::string(KX_NODE_LOADER_SYMBOL) + "(" + std::to_string(index) + ")";
        if (std::memchr(d.version, '\0', sizeof d.version) == nullptr) {
            fail(file, which + " gave a version text without its terminating NUL");
            return false;
        }
        const std::string version(d.version);
        if (version.empty()) {
            fail(file, which + " gave no interface version");
            return false;
        }
        if (majorOf(version) != majorOf(KX_VERSION)) {
            fail(file, "built for interface version " + version + " (major " + majorOf(version) +
                           "), but this host has " + KX_VERSION + " (major " + majorOf(KX_VERSION) +
                           ")");
            return false;
        }
        if (d.name == nullptr || *d.name == '\0') {
            fail(file, which + " gave no node type name");
            return true;
        }
        const std::string name(d.name);
        types_seen_.push_back(name);
        const std::string type = "node type " + detail::quoted(name);
        if (const char* why = unreachableName(name)) {
            fail(file, type + " is refused: " + why);
            return true;
        }
        if (d.node_kind != KX_NODE_PROCEDURAL) {
            fail(file, type + " is of kind " + std::to_string(d.node_kind) +
                           "; only procedural types (kind " + std::to_string(KX_NODE_PROCEDURAL) +
                           ") are loaded from plug-ins");
            return true;
        }
        if (const NodeType* existing = findNodeType(name)) {
            if (existing->source() != source)
                fail(file, type + " is registered already (from " + existing->source() + ")");
            return true;
        }
        KtList list;
        list.type_name = name;
        const KtCommonMethods* common = d.methods != nullptr ? d.methods->common : nullptr;
        if (common != nullptr && common->Parameters != nullptr) {
            // A declaration that ran out of memory would leave the type
            // without that parameter, and a host would then refuse a
            // setting of it as bad input: such a type is not registered.
            const auto declaring = std::make_shared<detail::Failures>();
            try {
                const detail::BindFailures bound(declaring.get());
                common->Parameters(&list, nullptr);  // no host call takes an entry
            } catch (...) {
                fail(file, type + ": its Parameters method ended with an exception");
                return true;
            }
            if (declaring->outOfMemory()) {
                result_.out_of_memory = true;
                fail(file, type + " is not registered: out of memory while it declared its "
                                  "parameters");
                return true;
            }
        }
        describeFromFile(name, list);
        auto made = std::make_unique<NodeType>(name, d.node_kind, std::move(list.decls), d.methods,
                                               source, version, std::move(list.work));
        if (made->proceduralMethods() == nullptr) {
            fail(file, type + " has no complete procedural method table");
            return true;
        }
        // Another load may have registered the name since the check above.
        if (detail::registerType(std::move(made)) == nullptr) {
            fail(file, type + " is registered already");
            return true;
        }
        ++result_.types_registered;
        return true;
    }

    // What the plug-in's description file says of `type`, over what its
    // calls said; nothing of it when it does not fit the declarations.
    void describeFromFile(const std::string& type, KtList& list)
    {
        const detail::TypeDescription* described = detail::findDescription(descriptions_, type);
        if (described == nullptr)
            return;
        if (std::optional<detail::DescriptionFault> f = detail::applyDescription(*described, list))
            warn(detail::faultLine(descriptions_.path, *f) + "; node type " + detail::quoted(type) +
                 " shows types and defaults only");
    }

    void warn(std::string line)
    {
        detail::report(line);
        result_.warnings.push_back(std::move(line));
    }

    void fail(const fs::path& file, const std::string& reason)
    {
        std::string line = display(file) + ": " + reason;
        detail::report(line);
        result_.errors.push_back(std::move(line));
    }

    // Every module loaded so far, with the path it was first loaded by.
    static std::map<Module, fs::path>& loaded()
    {
        static auto* const modules = new std::map<Module, fs::path>;
        return *modules;
    }

    LoadResult& result_;
    detail::DescriptionFile descriptions_;  // of the file being loaded
    std::vector<std::string> types_seen_;   // the names it gave so far
};

}  // namespace

LoadResult loadPlugins(const std::vector<std::string>& paths)
{
    // One load at a time: the set of loaded modules and the duplicate
    // checks need a stable view.
    static std::mutex* const load_mutex = new std::mutex;
    std::lock_guard<std::mutex> lock(*load_mutex);
    LoadResult result;
    Loader loader(result);
    for (const std::string& p : paths) {
        try {
            loader.loadPath(p);
        } catch (const std::bad_alloc&) {
            result.out_of_memory = true;
            detail::reportOutOfMemory("loading plug-ins");
        }
    }
    return result;
}

}  // namespace kx
