#include "strings.hpp"

#include "kx/host.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace kx::detail {
namespace {

// Plug-ins make a name at every use, from many threads at once. One plain
// mutex: a lookup is short, and the reader-writer lock of MinGW's
// threading library let two writers in at once under Windows.
class StringTable {
public:
    KtString intern(std::string_view text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = index_.find(text);
        if (it != index_.end())
            return it->second;
        // A deque never moves its elements, so the key viewing the record's
        // own text stays valid.
        records_.push_back({std::string(text)});
        const KtStringData& record = records_.back();
        index_.emplace(std::string_view(record.text), &record);
        return &record;
    }

private:
    std::mutex mutex_;
    std::deque<KtStringData> records_;
    std::unordered_map<std::string_view, const KtStringData*> index_;
};

StringTable& table()
{
    // Never destroyed: handles outlive every static object.
    static StringTable* const instance = new StringTable;
    return *instance;
}

}  // namespace

KtString intern(std::string_view text)
{
    return table().intern(text);
}

}  // namespace kx::detail

namespace kx {

std::string_view stringText(KtString name)
{
    return name == nullptr ? std::string_view() : std::string_view(name->text);
}

}  // namespace kx
