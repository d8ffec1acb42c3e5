#include "platform/gobject_ref.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace zelvo::platform {
namespace {

using Ref = GObjectRef<GObject>;

// A new object of `type` whose creation reference goes to the owner under test, with one reference
// of the test's own kept beside it: the number of references the owners hold can still be read
// after they are gone, and a reference dropped once too often shows as a count too low rather than
// as a use after free. The test's reference is dropped last, and must finalize the object.
class Tracked {
 public:
  explicit Tracked(GType type) : object_(G_OBJECT(g_object_new(type, nullptr))), weak_(object_) {
    g_object_ref(object_);
    g_object_add_weak_pointer(object_, &weak_);
  }
  ~Tracked() {
    EXPECT_EQ(owned(), 0u) << "references left behind by the owners";
    g_object_unref(object_);
    EXPECT_EQ(weak_, nullptr) << "not finalized";
    if (weak_ != nullptr) {
      g_object_remove_weak_pointer(object_, &weak_);
    }
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  GObject* object() const { return object_; }
  // References held besides the test's own.
  guint owned() const { return object_->ref_count - 1; }

 private:
  GObject* object_;
  gpointer weak_;
};

TEST(GObjectRef, AdoptAndRetainEachHoldOneReferenceDroppedOnceWhenTheOwnerGoes) {
  const Tracked tracked(G_TYPE_OBJECT);
  {
    const auto adopted = Ref::adopt(tracked.object());
    EXPECT_TRUE(adopted);
    EXPECT_EQ(adopted.get(), tracked.object());
    EXPECT_EQ(tracked.owned(), 1u);
    {
      const auto retained = Ref::retain(tracked.object());
      EXPECT_EQ(retained.get(), tracked.object());
      EXPECT_EQ(tracked.owned(), 2u);
    }
    EXPECT_EQ(tracked.owned(), 1u);
  }
  EXPECT_EQ(tracked.owned(), 0u);
}

TEST(GObjectRef, CopiesAddAReferenceAndMovesHandTheOneOver) {
  const Tracked tracked(G_TYPE_OBJECT);
  auto original = Ref::adopt(tracked.object());
  {
    const Ref copy(original);
    EXPECT_EQ(copy.get(), tracked.object());
    EXPECT_EQ(tracked.owned(), 2u);
  }
  EXPECT_EQ(tracked.owned(), 1u);

  Ref moved(std::move(original));
  EXPECT_FALSE(original);
  EXPECT_EQ(moved.get(), tracked.object());
  EXPECT_EQ(tracked.owned(), 1u);

  Ref assigned;
  assigned = moved;
  EXPECT_EQ(tracked.owned(), 2u);
  assigned = std::move(moved);  // the copy it held is dropped for the moved reference
  EXPECT_FALSE(moved);
  EXPECT_EQ(tracked.owned(), 1u);

  auto& alias = assigned;
  assigned = alias;
  EXPECT_EQ(tracked.owned(), 1u);
  assigned = std::move(alias);
  EXPECT_EQ(tracked.owned(), 1u);
  EXPECT_EQ(assigned.get(), tracked.object());
}

TEST(GObjectRef, AssignmentDropsTheReferenceHeldBefore) {
  const Tracked first(G_TYPE_OBJECT);
  const Tracked second(G_TYPE_OBJECT);
  auto owner = Ref::adopt(first.object());
  const auto other = Ref::adopt(second.object());
  owner = other;
  EXPECT_EQ(first.owned(), 0u);
  EXPECT_EQ(second.owned(), 2u);
  owner = Ref();
  EXPECT_FALSE(owner);
  EXPECT_EQ(second.owned(), 1u);
}

TEST(GObjectRef, ReleaseHandsTheReferenceToTheCaller) {
  const Tracked tracked(G_TYPE_OBJECT);
  GObject* released = nullptr;
  {
    auto owner = Ref::adopt(tracked.object());
    released = owner.release();
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), nullptr);
  }
  EXPECT_EQ(released, tracked.object());
  EXPECT_EQ(tracked.owned(), 1u);
  g_object_unref(released);
}

TEST(GObjectRef, SinkTakesOverAFloatingReferenceAndAddsOneToAnObjectThatIsNotFloating) {
  const Tracked tracked(G_TYPE_INITIALLY_UNOWNED);
  ASSERT_TRUE(g_object_is_floating(tracked.object()));
  {
    const auto sunk = Ref::sink(tracked.object());
    EXPECT_FALSE(g_object_is_floating(tracked.object()));
    EXPECT_EQ(tracked.owned(), 1u);
    const auto again = Ref::sink(tracked.object());
    EXPECT_EQ(tracked.owned(), 2u);
  }
  EXPECT_EQ(tracked.owned(), 0u);
}

TEST(GObjectRef, NullHoldsNothingWhicheverWayItCameIn) {
  const Ref made[] = {Ref(), Ref::adopt(nullptr), Ref::retain(nullptr), Ref::sink(nullptr)};
  for (const Ref& ref : made) {
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.get(), nullptr);
    Ref copy(ref);
    EXPECT_FALSE(copy);
    EXPECT_EQ(copy.release(), nullptr);
  }
}

}  // namespace
}  // namespace zelvo::platform
