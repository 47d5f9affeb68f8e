#include "strings.hpp"

#include "kx/host.hpp"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kx::detail {
namespace {

// Plug-ins make a name at every use, from many threads at once, and nearly
// always one that exists already: lookups share the lock, only a new text
// takes it alone.
class StringTable {
public:
    KtString find(std::string_view text) const
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        const auto it = index_.find(text);
        return it == index_.end() ? nullptr : it->second;
    }

    KtString insert(std::string_view text)
    {
        std::unique_lock<std::shared_mutex> lock(mutex_);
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
    mutable std::shared_mutex mutex_;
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
    StringTable& t = table();
    if (KtString found = t.find(text))
        return found;
    return t.insert(text);
}

}  // namespace kx::detail

namespace kx {

std::string_view stringText(KtString name)
{
    return name == nullptr ? std::string_view() : std::string_view(name->text);
}

}  // namespace kx
