/*
 * Keeps one process-wide map from node pointers to settings records behind a mutex. Callers share
 * ownership, so a record replaced or removed here lives until its last holder lets go. The lock
 * guards the map only, not the contents of the records.
 */
#include "settings_registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<const KtNode*, std::shared_ptr<Settings>> records;
};

Registry& registry()
{
    // Built on first use; C++ makes this initialisation safe when several threads arrive together.
    static Registry r;
    return r;
}

}  // namespace

void storeSettings(const KtNode* node, std::shared_ptr<Settings> settings)
{
    Registry& r = registry();
    std::shared_ptr<Settings> previous;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        std::shared_ptr<Settings>& slot = r.records[node];
        previous = std::move(slot);
        slot = std::move(settings);
    }
    // An earlier record is freed outside the lock, if nobody else holds it.
}

std::shared_ptr<Settings> findSettings(const KtNode* node)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.records.find(node);
    return it == r.records.end() ? nullptr : it->second;
}

void releaseSettings(const KtNode* node)
{
    Registry& r = registry();
    // Declared outside the locked block so that a last reference is destroyed after the mutex is
    // free.
    std::shared_ptr<Settings> released;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.records.find(node);
        if (it == r.records.end())
            return;
        released = std::move(it->second);
        r.records.erase(it);
    }
}
