#include "kx/host.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace kx {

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
