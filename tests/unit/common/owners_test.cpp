// The owners of file descriptors and GObject references.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/fd.hpp"
#include "common/gobject.hpp"

namespace {

// Asking for the descriptor's flags changes nothing and fails when the number is not open.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhenItGoes) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    qm::UniqueFd fd(raw);
    EXPECT_TRUE(fd);
    EXPECT_EQ(fd.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  // Nothing is opened in between, so the number cannot have been given to another file.
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(qm::UniqueFd());
  EXPECT_FALSE(qm::UniqueFd(-1)) << "a failed open is no descriptor";
}

TEST(UniqueFd, MovesReleasesResetsAndReportsTheClose) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  qm::UniqueFd a(raw);
  qm::UniqueFd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);
  qm::UniqueFd c;
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_TRUE(is_open(raw));

  int given = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(is_open(given)) << "released, not closed";
  c.reset(given);
  // Opened while `given` is still open, so it must get a different number, and the two checks
  // after `reset` tell the files apart.
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  c.reset(other);
  EXPECT_FALSE(is_open(given)) << "reset closes the old one";
  EXPECT_EQ(c.close(), 0);
  EXPECT_FALSE(c);
  EXPECT_FALSE(is_open(other));
  EXPECT_EQ(c.close(), 0) << "nothing to close";

  qm::UniqueFd stale(other); // already closed
  // `close` returns the error number itself, with 0 for success. The owner is empty afterwards
  // even when closing failed, so its destructor will not close that number again.
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
}

struct Watch {
  bool finalized = false;
  // GObject calls this when the object is disposed of, so the flag tells a real end from a lowered
  // count.
  static void gone(gpointer data, GObject *) { static_cast<Watch *>(data)->finalized = true; }
};

// Returns a new object with one reference, which the caller must hand to an owner or drop. `w` has
// to outlive the object, as its address is stored in the weak reference.
GObject *watched(Watch &w) {
  auto *o = static_cast<GObject *>(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(o, Watch::gone, &w);
  return o;
}

TEST(GObjectPtr, UnrefsWhenTheLastOwnerGoes) {
  Watch w;
  {
    qm::GObjectPtr<GObject> a(watched(w));
    EXPECT_EQ(a->ref_count, 1u);
    {
      qm::GObjectPtr<GObject> b = a;
      EXPECT_EQ(a.get(), b.get());
      EXPECT_EQ(a->ref_count, 2u);
      // The lambda holds its own copy, so `a`, `b` and `c` make three; leaving the block drops two
      // of them.
      std::function<void()> carried = [c = b] { (void)c; };
      EXPECT_EQ(a->ref_count, 3u);
    }
    EXPECT_EQ(a->ref_count, 1u);
    EXPECT_FALSE(w.finalized);
  }
  EXPECT_TRUE(w.finalized);
}

// Follows one object by its count. `ref` adds a reference to a borrowed pointer, 1 to 2, while a
// move or `release` only passes it on and leaves the count at 2. `reset(given)` takes it back
// without adding, and the empty `reset` drops it to 1.
TEST(GObjectPtr, RefMovesReleasesAndResets) {
  Watch w;
  GObject *raw = watched(w);
  {
    auto borrowed = qm::GObjectPtr<GObject>::ref(raw);
    EXPECT_EQ(raw->ref_count, 2u);
    qm::GObjectPtr<GObject> moved(std::move(borrowed));
    EXPECT_FALSE(borrowed);
    EXPECT_EQ(raw->ref_count, 2u);
    GObject *given = moved.release();
    EXPECT_EQ(given, raw);
    EXPECT_EQ(raw->ref_count, 2u);
    moved.reset(given);
    moved.reset();
    EXPECT_EQ(raw->ref_count, 1u);
  }
  EXPECT_FALSE(w.finalized);
  // The constructor takes over the reference `watched` created, without adding one, so assigning
  // an empty owner ends the object.
  qm::GObjectPtr<GObject> last(raw);
  last = qm::GObjectPtr<GObject>();
  EXPECT_TRUE(w.finalized);
  EXPECT_FALSE(qm::GObjectPtr<GObject>::ref(nullptr));
}

} // namespace
