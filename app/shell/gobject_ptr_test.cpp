// SPDX-License-Identifier: MIT
#include "app/shell/gobject_ptr.hpp"

#include <gtest/gtest.h>

namespace tavo_shell {
namespace {

// Counts the finalizations of the objects it watches.
struct Finalized {
    int count = 0;
    void watch(gpointer object) {
        // A weak reference leaves the reference count alone, but it holds a raw pointer to this
        // counter, which must outlive the watched objects.
        g_object_weak_ref(
            G_OBJECT(object),
            [](gpointer data, GObject*) { ++static_cast<Finalized*>(data)->count; }, this);
    }
};

TEST(GObjectPtr, each_construction_releases_exactly_what_it_took) {
    Finalized finalized;
    {
        auto adopted = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
        finalized.watch(adopted.get());

        GObject* borrowed = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        finalized.watch(borrowed);
        { auto kept = GObjectPtr<GObject>::ref(borrowed); }
        // The inner handle took the count from 1 to 2 and back, so the test's own reference still
        // keeps the object alive.
        EXPECT_EQ(finalized.count, 0);
        g_object_unref(borrowed);
        EXPECT_EQ(finalized.count, 1);

        // Sinking turns the floating reference into the owned one without raising the count, so
        // one release ends the object.
        auto sunk = GObjectPtr<GInitiallyUnowned>::ref_sink(
            G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
        finalized.watch(sunk.get());
        EXPECT_FALSE(g_object_is_floating(sunk.get()));

        auto moved = std::move(adopted);
        EXPECT_FALSE(adopted);
        moved = std::move(sunk);
        EXPECT_EQ(finalized.count, 2);  // the adopted object, released by the assignment
    }
    // Both moved-from handles are empty, so only `moved` releases at the block's end: 2 becomes 3.
    EXPECT_EQ(finalized.count, 3);
}

}  // namespace
}  // namespace tavo_shell
