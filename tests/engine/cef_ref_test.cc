#include "engine/cef_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

int gDestroyed = 0;

class Handler1 : public virtual CefBaseRefCounted {
 public:
  virtual int one() = 0;
};

class Handler2 : public virtual CefBaseRefCounted {
 public:
  virtual int two() = 0;
};

class Both : public Handler1, public Handler2 {
 public:
  ~Both() override { ++gDestroyed; }
  int one() override { return 1; }
  int two() override { return 2; }

 private:
  IMPLEMENT_REFCOUNTING(Both);
};

class RefTest : public ::testing::Test {
 protected:
  void SetUp() override { gDestroyed = 0; }
};

TEST_F(RefTest, PointerHoldsOneReferenceAndDeletesAtLast) {
  CefRefPtr<Both> a = new Both;
  EXPECT_TRUE(a->HasOneRef());
  EXPECT_TRUE(a->HasAtLeastOneRef());
  {
    CefRefPtr<Both> b = a;
    EXPECT_FALSE(a->HasOneRef());
    EXPECT_TRUE(a == b);
  }
  EXPECT_TRUE(a->HasOneRef());
  CefRefPtr<Both> moved = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from pointer is empty
  EXPECT_TRUE(moved->HasOneRef());
  EXPECT_EQ(gDestroyed, 0);
  moved.reset();
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_TRUE(moved == nullptr);
}

TEST_F(RefTest, SeveralInterfacesShareOneCount) {
  CefRefPtr<Both> both = new Both;
  CefRefPtr<Handler1> h1 = both;
  CefRefPtr<Handler2> h2 = both;
  CefRefPtr<CefBaseRefCounted> base = h1;
  EXPECT_EQ(h1->one() + h2->two(), 3);
  both = nullptr;
  h1 = nullptr;
  h2.reset();
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_TRUE(base->HasOneRef());
  base = nullptr;
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(RefTest, AssignmentSelfAndRawPointers) {
  CefRefPtr<Both> p(new Both);
  CefRefPtr<Both>& alias = p;
  p = alias;    // self-assignment keeps the object
  p = p.get();  // so does re-assigning the same object
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_TRUE(p->HasOneRef());
  EXPECT_TRUE(p == p.get());
  p = new Both;
  EXPECT_EQ(gDestroyed, 1);
  CefRefPtr<Both> q;
  EXPECT_FALSE(q);
  EXPECT_TRUE(q == nullptr);
  q.swap(p);
  EXPECT_TRUE(q && !p);
  std::unordered_set<CefRefPtr<Both>> set{q, q};
  EXPECT_EQ(set.size(), 1u);
  set.clear();
  Both* released = q.release();
  EXPECT_EQ(gDestroyed, 1);
  released->Release();
  EXPECT_EQ(gDestroyed, 2);
}

TEST_F(RefTest, CountIsAtomicAcrossThreads) {
  CefRefPtr<Both> shared = new Both;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        CefRefPtr<Both> copy = shared;
        CefRefPtr<Handler2> other = copy;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(shared->HasOneRef());
  shared = nullptr;
  EXPECT_EQ(gDestroyed, 1);
}

}  // namespace
