#include "nc_korvath/base/token.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nc_korvath/base/object.h"
#include "support/fresh_token_registry.h"

namespace korvath {
namespace {

// The registry is process-wide: each test reserves its own categories and derives the
// expected numbers from what reserve returned, or starts from a fresh registry.

TEST(TokenTest, NumberingFollowsTheCategory) {
  test_support::FreshTokenRegistry fresh;
  unsigned first = token::reserve("Session", token::max, token::Resolver());
  unsigned second = token::reserve("Node", token::max, token::Resolver());
  EXPECT_EQ(1u, first);
  EXPECT_EQ(2u, second);

  // What the page sees as the first ids of a fresh module.
  EXPECT_EQ(65536u, token::alloc(first));
  EXPECT_EQ(65537u, token::alloc(first));
  EXPECT_EQ(65538u, token::alloc(first));
  EXPECT_EQ(131072u, token::alloc(second));
}

TEST(TokenTest, GivenBackTokensAreNotReused) {
  unsigned cat = token::reserve("Chat", token::max, token::Resolver());
  Token a = token::alloc(cat);
  Token b = token::alloc(cat);
  token::dealloc(b);
  EXPECT_EQ(a + 2, token::alloc(cat));
  token::drain(cat);
}

// After 65536 numbers the counter starts again at 0, passing over the numbers still held.
TEST(TokenTest, AWrappedCounterPassesOverHeldNumbers) {
  struct Case {
    const char* name;
    bool firstHeld;
    uint32_t expected;  // the number of the 65537th token
  } cases[] = {{"first given back", false, 0}, {"first still held", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned cat = token::reserve("Web", token::max, token::Resolver());
    Token first = token::alloc(cat);
    EXPECT_EQ(cat << 16, first);
    if (!c.firstHeld) token::dealloc(first);
    for (unsigned i = 1; i < 65535; ++i) token::dealloc(token::alloc(cat));
    EXPECT_EQ((cat << 16) | 0xFFFFu, token::alloc(cat));
    EXPECT_EQ((cat << 16) | c.expected, token::alloc(cat));
    token::drain(cat);
  }
}

TEST(TokenTest, ACategoryWithEveryNumberHeldHandsOutNoneUntilOneIsGivenBack) {
  unsigned cat = token::reserve("Chat", token::max, token::Resolver());
  std::vector<Token> held;
  for (unsigned i = 0; i < 65536; ++i) held.push_back(token::alloc(cat));
  EXPECT_EQ(65536u, std::set<Token>(held.begin(), held.end()).size());
  EXPECT_EQ(kNoToken, token::alloc(cat));

  // A number given back twice is free once: one alloc gets it, the next finds none.
  const Token middle = held[40000];
  token::dealloc(middle);
  token::dealloc(middle);
  EXPECT_EQ(middle, token::alloc(cat));
  EXPECT_EQ(kNoToken, token::alloc(cat));

  // A token this category never handed out gives nothing back.
  token::dealloc(((cat + 1) << 16) | 5u);
  EXPECT_EQ(kNoToken, token::alloc(cat));

  token::dealloc(held[7]);
  token::dealloc(held[65535]);
  EXPECT_EQ(held[65535], token::alloc(cat));  // the search goes on from the last number handed out
  EXPECT_EQ(held[7], token::alloc(cat));
  EXPECT_EQ(kNoToken, token::alloc(cat));
  token::drain(cat);
}

TEST(TokenTest, CategoriesAreNeverGivenTwice) {
  unsigned a = token::reserve("Chat", token::max, token::Resolver());
  unsigned b = token::reserve("Chat", token::max, token::Resolver());
  EXPECT_NE(a, b);
  token::drain(b);
  unsigned c = token::reserve("Chat", token::max, token::Resolver());
  EXPECT_EQ(b + 1, c);
  token::drain(a);
  token::drain(c);
}

TEST(TokenTest, UnreservedCategoriesTouchNoPool) {
  unsigned cat = token::reserve("survey", token::max, token::Resolver());
  Token t = token::alloc(cat);
  EXPECT_EQ("survey", token::categoryName(cat));
  EXPECT_TRUE(token::verify(t, cat, __FILE__, __LINE__));
  EXPECT_FALSE(token::verify(t, cat + 1, __FILE__, __LINE__));

  token::drain(cat);
  token::drain(cat);  // the second drain does nothing
  EXPECT_EQ(kNoToken, token::alloc(cat));
  // The failed alloc made no pool: the category is still unknown.
  EXPECT_EQ("???", token::categoryName(cat));
  EXPECT_FALSE(token::verify(t, cat, __FILE__, __LINE__));
  token::dealloc(t);
  EXPECT_FALSE(token::deref(t));

  unsigned never = token::reserve("probe", token::max, token::Resolver()) + 1000;
  EXPECT_EQ(kNoToken, token::alloc(never));
  EXPECT_EQ("???", token::categoryName(never));
  EXPECT_EQ(kNoToken, token::alloc(kNoToken));
}

// A container with a lookup of the kind every container has.
class Item : public CObject {
 public:
  explicit Item(Token t) : CObject(CObject::Null), m_token(t) {}
  Token token() const override { return m_token;}

 private:
  Token m_token;
};

class IItemLookup {
 public:
  virtual ~IItemLookup() {}
};

class LookedUpItem : public Item, public IItemLookup {
 public:
  explicit LookedUpItem(Token t) : Item(t) {}
};

class Container {
 public:
  boost::shared_ptr<Item> getItem(Token t) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A resolver runs outside the registry's lock: allocating here must not deadlock.
    token::alloc(m_category);
    std::map<Token, boost::shared_ptr<Item> >::iterator it = m_items.find(t);
    return it == m_items.end() ? boost::shared_ptr<Item>() : it->second;
  }
  boost::shared_ptr<IItemLookup> getInterface(Token t) const {
    return boost::shared_ptr<IItemLookup>(new LookedUpItem(t));
  }

  unsigned m_category = kNoToken;
  std::map<Token, boost::shared_ptr<Item> > m_items;
  std::mutex m_lock;
};

TEST(TokenTest, DerefGoesThroughTheContainerWhileItLives) {
  boost::shared_ptr<Container> container(new Container);
  container->m_category = token::reserve("Item", token::max, token::DerefFunctor(container, &Container::getItem));
  Token t = token::alloc(container->m_category);
  boost::shared_ptr<Item> item(new Item(t));
  container->m_items[t] = item;

  EXPECT_EQ(item, token::deref(t));
  EXPECT_FALSE(token::deref(t + 1));

  container.reset();
  EXPECT_FALSE(token::deref(t));
  token::drain(t >> 16);
}

TEST(TokenTest, DerefFunctorTakesConstLookupsReturningInterfaces) {
  boost::shared_ptr<Container> container(new Container);
  boost::weak_ptr<Container> weak(container);
  token::DerefFunctor<Container, boost::shared_ptr<IItemLookup> (Container::*)(Token) const> resolve(
      weak, &Container::getInterface);
  boost::shared_ptr<CObject> found = resolve(42);
  ASSERT_TRUE(found);
  EXPECT_EQ(42u, found->token());
  container.reset();
  EXPECT_FALSE(resolve(42));
}

TEST(TokenTest, ConcurrentAllocationGivesUniqueTokens) {
  unsigned cat = token::reserve("Session", token::max, token::Resolver());
  const int kThreads = 8;
  const int kEach = 1000;
  std::vector<std::vector<Token> > got(kThreads);
  std::vector<unsigned> categories(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i]() {
      categories[i] = token::reserve("Chat", token::max, token::Resolver());
      for (int n = 0; n < kEach; ++n) {
        got[i].push_back(token::alloc(cat));
        if (n % 10 == 0) token::dealloc(got[i].back());
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::set<Token> all;
  for (const std::vector<Token>& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
  EXPECT_EQ(cat << 16, *all.begin());
  EXPECT_EQ((cat << 16) + kThreads * kEach - 1, *all.rbegin());
  EXPECT_EQ(static_cast<size_t>(kThreads), std::set<unsigned>(categories.begin(), categories.end()).size());
  for (unsigned c : categories) token::drain(c);
  token::drain(cat);
}

TEST(TokenTest, DeinitializeDrainsEverything) {
  test_support::FreshTokenRegistry fresh;  // what is drained is the test's own
  token::initialize();
  unsigned cat = token::reserve("Node", token::max, token::Resolver());
  token::deinitialize();
  EXPECT_EQ("???", token::categoryName(cat));
  EXPECT_EQ(kNoToken, token::alloc(cat));
  EXPECT_EQ(cat + 1, token::reserve("Node", token::max, token::Resolver()));
}

}  // namespace
}  // namespace korvath
