#include "kx/host.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kx {
namespace {

// Storage is kept only where it pays: below the smallest size the
// allocator hands out pages already mapped anyway, and above the largest
// one array's pages dwarf the cost of faulting them in (and would be held
// for the process's life). The whole pool stays under a bound.
constexpr std::size_t kLeastKeptBytes = std::size_t(64) << 10;
constexpr std::size_t kMostKeptBytes = std::size_t(16) << 20;
constexpr std::size_t kKeptBytes = std::size_t(64) << 20;
constexpr std::size_t kKeptEntries = 256;

class StoragePool {
public:
    StoragePool()
    {
        // Reserved once, so that giving storage back never allocates;
        // without the room nothing is kept.
        try {
            free_.reserve(kKeptEntries);
        } catch (...) {
        }
    }

    // The smallest kept storage that holds `size` bytes without wasting
    // more than as much again, and of those the one given back last, whose
    // pages are the likeliest to be in the cache still; empty when none
    // does.
    std::vector<std::byte> take(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = free_.size();
        for (std::size_t k = free_.size(); k-- > 0;) {
            const std::size_t room = free_[k].capacity();
            if (room >= size && room / 2 <= size &&
                (best == free_.size() || room < free_[best].capacity()))
                best = k;
        }
        if (best == free_.size())
            return {};
        std::vector<std::byte> out = std::move(free_[best]);
        // Erased rather than swapped with the last, so that the storage
        // stays in the order it was given back.
        free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
        kept_ -= out.capacity();
        return out;
    }

    void give(std::vector<std::byte>& storage) noexcept
    {
        const std::size_t room = storage.capacity();
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_ + room > kKeptBytes || free_.size() >= free_.capacity())
            return;
        storage.clear();
        free_.push_back(std::move(storage));
        kept_ += room;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::byte>> free_;
    std::size_t kept_ = 0;  // bytes of storage in free_
};

bool keptSize(std::size_t size)
{
    return size >= kLeastKeptBytes && size <= kMostKeptBytes;
}

// The pool, once storage has been asked for: arrays filled elsewhere than
// in kept storage would otherwise fill it for nobody. Made where a failure
// can be reported, never in a destructor.
std::atomic<StoragePool*> g_pool{nullptr};

StoragePool& madePool()
{
    // Never destroyed: arrays may outlive every other static object.
    static StoragePool* const pool = [] {
        auto* made = new StoragePool;
        g_pool.store(made, std::memory_order_release);
        return made;
    }();
    return *pool;
}

}  // namespace

Array::Array(std::uint32_t count, std::uint8_t keys, std::uint8_t element_type,
             std::vector<std::byte> bytes)
    : count_(count), keys_(keys), element_type_(element_type), bytes_(std::move(bytes))
{
    // vectors() and every reader trust count() and keys(): the bytes must be
    // exactly that many elements.
    const std::size_t element = elementSize(element_type);
    if (element == 0)
        throw std::invalid_argument("array element type " + std::to_string(element_type) +
                                    " is unknown");
    if (bytes_.size() != std::size_t(count) * keys * element)
        throw std::invalid_argument("array of " + std::to_string(count) + " x " +
                                    std::to_string(keys) + " elements given " +
                                    std::to_string(bytes_.size()) + " bytes");
}

Array::~Array()
{
    if (!keptSize(bytes_.capacity()))
        return;
    if (StoragePool* pool = g_pool.load(std::memory_order_acquire))
        pool->give(bytes_);
}

std::vector<std::byte> Array::storageFor(std::size_t size)
{
    std::vector<std::byte> storage;
    if (keptSize(size))
        storage = madePool().take(size);
    storage.reserve(size);
    return storage;
}

const KtVector* Array::vectors() const
{
    if (element_type_ != KX_TYPE_VECTOR || bytes_.empty())
        return nullptr;
    return reinterpret_cast<const KtVector*>(bytes_.data());
}

std::size_t Array::elementSize(std::uint8_t element_type)
{
    switch (element_type) {
    case KX_TYPE_BYTE:
        return sizeof(std::uint8_t);
    case KX_TYPE_INT:
        return sizeof(std::int32_t);
    case KX_TYPE_UINT:
        return sizeof(std::uint32_t);
    case KX_TYPE_BOOL:
        return sizeof(bool);
    case KX_TYPE_FLOAT:
        return sizeof(float);
    case KX_TYPE_VECTOR:
        return sizeof(KtVector);
    case KX_TYPE_STRING:
        return sizeof(KtString);
    case KX_TYPE_POINTER:
        return sizeof(void*);
    default:
        return 0;
    }
}

}  // namespace kx
