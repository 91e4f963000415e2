// The owner of GMime's objects must drop exactly the one reference it was handed: one too few leaks a whole MIME
// tree per message read, one too many frees a tree GMime still uses.
#include "message/GObjectPtr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using namespace velmora;

namespace {

// A plain GObject whose finalisation `gone` watches.
GObject* watchedObject(gpointer* gone)
{
    auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    *gone = object;
    g_object_add_weak_pointer(object, gone);
    return object;
}

TEST(GObjectPtr, DropsItsOneReferenceOnEveryPath)
{
    gpointer gone = nullptr;
    GObject* object = watchedObject(&gone);
    g_object_ref(object); // the test's own reference, so the count stays observable
    {
        GObjectPtr<GObject> owner(object);
        GObjectPtr<GObject> moved = std::move(owner);
        EXPECT_EQ(owner.get(), nullptr);
        EXPECT_EQ(object->ref_count, 2u); // a move hands the reference over, it adds or drops none
    }
    EXPECT_EQ(object->ref_count, 1u);

    // An exception leaving the scope releases it too.
    g_object_ref(object);
    EXPECT_THROW(
        {
            const GObjectPtr<GObject> owner(object);
            throw std::runtime_error("unreadable part");
        },
        std::runtime_error);
    EXPECT_EQ(object->ref_count, 1u);

    // Taking another object releases the old one; the last reference finalises it.
    GObjectPtr<GObject> owner(object);
    gpointer otherGone = nullptr;
    owner.reset(watchedObject(&otherGone));
    EXPECT_EQ(gone, nullptr);
    EXPECT_NE(otherGone, nullptr);
    owner.reset();
    EXPECT_EQ(otherGone, nullptr);
    // An empty owner releases nothing.
    const GObjectPtr<GObject> empty;
}

} // namespace
