// Arrays: what KxArrayConvert copies, and what it refuses.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct ElementCase {
    std::uint8_t type;
    std::size_t size;
};

TEST(Array, ConvertCopiesCountTimesKeysElementsOfEachType)
{
    const std::vector<ElementCase> cases = {
        {KX_TYPE_BYTE, 1},
        {KX_TYPE_INT, sizeof(std::int32_t)},
        {KX_TYPE_UINT, sizeof(std::uint32_t)},
        {KX_TYPE_FLOAT, sizeof(float)},
        {KX_TYPE_VECTOR, sizeof(KtVector)},
        {KX_TYPE_POINTER, sizeof(void*)},
    };
    for (const ElementCase& c : cases) {
        for (std::uint8_t keys : {std::uint8_t{1}, std::uint8_t{3}}) {
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << ", keys " << int(keys));
            const std::uint32_t count = 5;
            const std::size_t bytes = count * keys * c.size;
            std::vector<unsigned char> source(bytes);
            for (std::size_t i = 0; i < bytes; ++i)
                source[i] = static_cast<unsigned char>(i * 7 + 1);

            KtArray* made = KxArrayConvert(count, keys, c.type, source.data());
            ASSERT_NE(made, nullptr);
            // The caller's buffer is free to change or go right after.
            const std::vector<unsigned char> original = source;
            std::fill(source.begin(), source.end(), 0);

            const auto* array = reinterpret_cast<const kx::Array*>(made);
            EXPECT_EQ(array->count(), count);
            EXPECT_EQ(array->keys(), keys);
            EXPECT_EQ(array->elementType(), c.type);
            ASSERT_EQ(array->byteSize(), bytes);
            EXPECT_EQ(std::memcmp(array->data(), original.data(), bytes), 0);
            EXPECT_EQ(array->vectors() != nullptr, c.type == KX_TYPE_VECTOR);
            KxArrayDestroy(made);
        }
    }
}

TEST(Array, VectorsReadBackAsTheyWereGiven)
{
    const std::vector<KtVector> points = {{1.5f, -2.0f, 3.25f}, {0.0f, 1e-7f, -0.0f}};
    KtArray* made = KxArrayConvert(2, 1, KX_TYPE_VECTOR, points.data());
    ASSERT_NE(made, nullptr);
    const KtVector* v = reinterpret_cast<const kx::Array*>(made)->vectors();
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(v[i].x, points[i].x);
        EXPECT_EQ(v[i].y, points[i].y);
        EXPECT_EQ(v[i].z, points[i].z);
    }
    KxArrayDestroy(made);
}

struct BadConvert {
    const char* label;
    std::uint32_t count;
    std::uint8_t keys;
    std::uint8_t type;
    bool with_data;
};

TEST(Array, ConvertRefusesWhatItCannotCopyWithAMessage)
{
    const std::vector<BadConvert> cases = {
        {"unknown element type", 2, 1, 0x42, true},
        {"arrays of arrays", 2, 1, KX_TYPE_ARRAY, true},
        {"no keys", 2, 0, KX_TYPE_FLOAT, true},
        {"no data", 2, 1, KX_TYPE_FLOAT, false},
    };
    const float data[8] = {};
    for (const BadConvert& c : cases) {
        SCOPED_TRACE(c.label);
        kxtest::Messages messages;
        KtArray* made = KxArrayConvert(c.count, c.keys, c.type, c.with_data ? data : nullptr);
        const std::string err = messages.text();
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(err.find("KxArrayConvert"), std::string::npos) << err;
    }

    // Zero elements need no data: an empty array.
    KtArray* empty = KxArrayConvert(0, 1, KX_TYPE_VECTOR, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(reinterpret_cast<const kx::Array*>(empty)->byteSize(), 0u);
    KxArrayDestroy(empty);
}

TEST(Array, ConvertOfMoreThanMemoryHoldsGivesNullAndAMessage)
{
#if defined(KX_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocators end the process on an impossible allocation "
                    "instead of failing it";
#endif
    // With "always overcommit" the allocation would succeed and the copy
    // would read past the small buffer below.
    int overcommit = 0;
    if (std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit && overcommit == 1)
        GTEST_SKIP() << "the system promises any amount of memory";

    const KtVector one{1.0f, 2.0f, 3.0f};
    kxtest::Messages messages;
    KtArray* made = KxArrayConvert(0xFFFFFFFFu, 255, KX_TYPE_VECTOR, &one);
    const std::string err = messages.text();
    EXPECT_EQ(made, nullptr);
    EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
}

// An array of `size` bytes 0, 1, 2, ... (plus `salt`) made in storage from
// storageFor, as KxArrayConvert makes its copy.
std::unique_ptr<kx::Array> madeInKeptStorage(std::size_t size, unsigned salt)
{
    std::vector<std::byte> storage = kx::Array::storageFor(size);
    EXPECT_GE(storage.capacity(), size);
    EXPECT_TRUE(storage.empty());
    for (std::size_t i = 0; i < size; ++i)
        storage.push_back(static_cast<std::byte>(i * 13 + salt));
    return std::make_unique<kx::Array>(static_cast<std::uint32_t>(size), 1, KX_TYPE_BYTE,
                                       std::move(storage));
}

bool holdsItsOwnBytes(const kx::Array& array, std::size_t size, unsigned salt)
{
    if (array.byteSize() != size || array.count() != size)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(array.data());
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(i * 13 + salt))
            return false;
    }
    return true;
}

TEST(Array, StorageOfADestroyedArrayServesTheNextOfAboutItsSize)
{
    // Larger than the arrays the other tests of this binary make, whatever
    // order they run in, so that storage they leave kept is no better fit.
    const std::size_t size = 12000007;
    auto first = madeInKeptStorage(size, 1);
    const void* pages = first->data();
    first.reset();

    // The same size, and one just over half of it, get the kept pages; the
    // new array holds exactly its own elements, nothing of the old one's.
    auto same = madeInKeptStorage(size, 2);
    EXPECT_EQ(same->data(), pages);
    EXPECT_TRUE(holdsItsOwnBytes(*same, size, 2));
    same.reset();
    const std::size_t smaller = size / 2 + 1;
    auto half = madeInKeptStorage(smaller, 3);
    EXPECT_EQ(half->data(), pages);
    EXPECT_TRUE(holdsItsOwnBytes(*half, smaller, 3));
    half.reset();

    // Storage more than twice the size asked for is not spent on it, and
    // arrays alive at once never share storage.
    const std::size_t small = size / 2 - 64;
    auto little = madeInKeptStorage(small, 4);
    EXPECT_NE(little->data(), pages);
    auto big = madeInKeptStorage(size, 5);
    auto other = madeInKeptStorage(size, 6);
    EXPECT_NE(big->data(), other->data());
    EXPECT_TRUE(holdsItsOwnBytes(*little, small, 4));
    EXPECT_TRUE(holdsItsOwnBytes(*big, size, 5));
    EXPECT_TRUE(holdsItsOwnBytes(*other, size, 6));
}

TEST(Array, ConvertTakesTheStorageOfAnArrayDestroyedBefore)
{
    // A host that expands chunk after chunk converts arrays of about the
    // same size over and over; the copy goes into pages already faulted in.
    // A size of its own, as above: larger than any storage the test above
    // leaves kept, so that nothing else is a better fit.
    const std::uint32_t count = 60013;
    std::vector<KtVector> points(count);
    for (std::uint32_t i = 0; i < count; ++i)
        points[i] = {float(i), float(i) * 0.5f, -float(i)};
    KtArray* first = KxArrayConvert(count, 1, KX_TYPE_VECTOR, points.data());
    ASSERT_NE(first, nullptr);
    const void* pages = reinterpret_cast<const kx::Array*>(first)->data();
    KxArrayDestroy(first);

    for (KtVector& p : points)
        p.y += 1.0f;
    KtArray* second = KxArrayConvert(count, 1, KX_TYPE_VECTOR, points.data());
    ASSERT_NE(second, nullptr);
    const auto* array = reinterpret_cast<const kx::Array*>(second);
    EXPECT_EQ(array->data(), pages);
    ASSERT_EQ(array->byteSize(), count * sizeof(KtVector));
    EXPECT_EQ(std::memcmp(array->data(), points.data(), array->byteSize()), 0);
    KxArrayDestroy(second);
}

}  // namespace
