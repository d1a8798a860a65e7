/*
 * Takes the process-wide core through its life: before any start, through starts, updates,
 * restarts and a stop, and while other threads read it. startTutor builds a new core from a record
 * of tagged start values, after which the tests read names with core::name and services with
 * core::getFunction. The core outlives a single test, so tests start it again before they rely on
 * it, and the one that needs an untouched library runs in a process of its own. RecordingStore
 * shows what the settings write and what a reader sees in the middle of a start.
 */
#include "nc_korvath/core/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/pointer_cast.hpp>

#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/token.h"
#include "nc_korvath/config/config.h"
#include "nc_korvath/core/corepriv.h"
#include "nc_korvath/node/nodes.h"
#include "nc_korvath/node/store.h"
#include "nc_korvath/productization/productization.h"
#include "support/held_numbers.h"

namespace korvath {
namespace {

boost::shared_ptr<CDataObject> attributes() { return CDataObject::create(CObject::Null, ""); }

// The facilitator is empty, so this core has nobody to wake for queued jobs. Callers assert the
// result before they read names or services.
bool startTutor(const boost::shared_ptr<IGettable>& config) {
  return core::start(AppTutor, config, PerformFacilitator());
}

// Runs body in a process of its own, so that it sees the library as a fresh program does.
#define IN_FRESH_PROCESS(body)                                       \
  do {                                                               \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                  \
    EXPECT_EXIT(                                                     \
        {                                                            \
          body;                                                      \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);          \
        },                                                           \
        ::testing::ExitedWithCode(0), "");                           \
  } while (0)

// googletest runs suites whose name ends in DeathTest ahead of the others, so keep that ending.
// The threadsafe style runs the test binary again for the child, which has therefore seen no start
// from another test. A failed expectation in the body turns into exit code 1, and that fails
// EXPECT_EXIT in the parent.
TEST(CoreDeathTest, BeforeAnyStartEverythingIsEmpty) {
  // The body is a single macro argument. Braces do not shield commas, so a comma outside
  // parentheses, as in a declaration of two variables, would split it and no longer compile.
  IN_FRESH_PROCESS({
    EXPECT_FALSE(core::isA());
    for (int kind = kUserName; kind <= kControlName; ++kind) EXPECT_EQ(core::name(static_cast<CoreName>(kind)), "");
    EXPECT_FALSE(core::getFunction("Config"));
    core::function config("Config");
    EXPECT_FALSE(config());
    EXPECT_FALSE(core::getSessions());
    boost::shared_ptr<CDataObject> values = attributes();
    values->setTaggedVal(tagUserName, "x");
    EXPECT_FALSE(core::update(values));
    core::unbind(5);
    // The session container does not need a core.
    boost::shared_ptr<CObject> sessions = attributes();
    core::setSessions(sessions);
    EXPECT_EQ(core::getSessions(), sessions);
  });
}

TEST(Core, UserAndOperatorFallBackToTutor) {
  ASSERT_TRUE(startTutor(attributes()));
  EXPECT_TRUE(core::isA());
  EXPECT_EQ(core::appType(), AppTutor);
  // The fallback goes from operator to user to "Tutor". With neither given both names read
  // "Tutor", and with just a user, as in the second start below, both read that user. The device
  // and control names have no fallback.
  EXPECT_EQ(core::name(kUserName), "Tutor");
  EXPECT_EQ(core::name(kOperatorName), "Tutor");
  EXPECT_EQ(core::name(kDeviceName), "");
  EXPECT_EQ(core::name(kControlName), "");
  // Numbers that stand for no name give an empty text instead of reaching outside the known names.
  EXPECT_EQ(core::name(static_cast<CoreName>(7)), "");
  EXPECT_EQ(core::name(static_cast<CoreName>(-1)), "");

  boost::shared_ptr<CDataObject> config = attributes();
  config->setTaggedVal(tagUserName, "anna");
  ASSERT_TRUE(startTutor(config));
  EXPECT_EQ(core::name(kUserName), "anna");
  EXPECT_EQ(core::name(kOperatorName), "anna");
}

TEST(Core, StartValuesSeedTheNames) {
  boost::shared_ptr<CDataObject> config = attributes();
  // Each name gets a text of its own, so that two names mixed up on the way would show.
  config->setTaggedVal(tagUserName, "user");
  config->setTaggedVal(tagDeviceName, "device");
  config->setTaggedVal(tagHostname, "host");
  config->setTaggedVal(tagOperatorName, "operator");
  config->setTaggedVal(tagProductName, "product");
  config->setTaggedVal(tagProductShortName, "short");
  config->setTaggedVal(tagControlName, "control");
  ASSERT_TRUE(startTutor(config));
  EXPECT_EQ(core::name(kUserName), "user");
  EXPECT_EQ(core::name(kDeviceName), "device");
  EXPECT_EQ(core::name(kHostName), "host");
  EXPECT_EQ(core::name(kOperatorName), "operator");
  EXPECT_EQ(core::name(kProductName), "product");
  EXPECT_EQ(core::name(kProductShortName), "short");
  EXPECT_EQ(core::name(kControlName), "");  // the start values never carry the control name
}

TEST(Core, UpdateWritesOnlyTheNamesItCarries) {
  boost::shared_ptr<CDataObject> config = attributes();
  config->setTaggedVal(tagUserName, "user");
  config->setTaggedVal(tagOperatorName, "operator");
  config->setTaggedVal(tagDeviceName, "device");
  ASSERT_TRUE(startTutor(config));

  boost::shared_ptr<CDataObject> values = attributes();
  values->setTaggedVal(tagHostname, "newhost");
  values->setTaggedVal(tagControlName, "ctl");
  // Present but empty is not the same as absent: this value is written and wipes out "operator",
  // while the device name, which the record lacks, stays.
  values->setTaggedVal(tagOperatorName, "");
  EXPECT_TRUE(core::update(values));
  EXPECT_EQ(core::name(kHostName), "newhost");
  EXPECT_EQ(core::name(kControlName), "ctl");
  EXPECT_EQ(core::name(kOperatorName), "user");  // an empty operator falls back to the user
  EXPECT_EQ(core::name(kDeviceName), "device");  // absent: unchanged

  boost::shared_ptr<CDataObject> more = attributes();
  more->setTaggedVal(tagUserName, "");
  more->setTaggedVal(tagProductName, "P");
  more->setTaggedVal(tagProductShortName, "PS");
  EXPECT_TRUE(core::update(more));
  // Clearing the user moves both names. The operator was already empty and follows the user, which
  // itself now falls back.
  EXPECT_EQ(core::name(kUserName), "Tutor");
  EXPECT_EQ(core::name(kOperatorName), "Tutor");
  EXPECT_EQ(core::name(kProductName), "P");
  EXPECT_EQ(core::name(kProductShortName), "PS");
}

TEST(Core, UpdateAfterStopReturnsFalseAndChangesNothing) {
  ASSERT_TRUE(startTutor(attributes()));
  core::stop();
  EXPECT_FALSE(core::isA());
  boost::shared_ptr<CDataObject> values = attributes();
  values->setTaggedVal(tagHostname, "h");
  EXPECT_FALSE(core::update(values));
  EXPECT_EQ(core::name(kHostName), "");
  ASSERT_TRUE(startTutor(attributes()));
  // The refused update was not kept for later either: the next core begins with no host name.
  EXPECT_EQ(core::name(kHostName), "");
}

TEST(Core, ServiceLookupIsCaseSensitive) {
  ASSERT_TRUE(startTutor(attributes()));
  EXPECT_TRUE(boost::dynamic_pointer_cast<IConfig>(core::getFunction("Config")));
  EXPECT_TRUE(boost::dynamic_pointer_cast<IProductization>(core::getFunction("Productization")));
  EXPECT_FALSE(core::getFunction("config"));
  EXPECT_FALSE(core::getFunction("CONFIG"));
  EXPECT_FALSE(core::getFunction("productization"));
  // A null name is a plain miss, not an error.
  EXPECT_FALSE(core::getFunction(nullptr));

  core::function store("Store");
  core::function maps("KeyboardMaps");
  // Asked twice because a handle remembers what it finds, and a miss has to stay a miss on the
  // second call.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(store());
    EXPECT_FALSE(maps());
  }
}

TEST(Core, ServicesAreEnumeratedInByteOrderOfTheirType) {
  ASSERT_TRUE(startTutor(attributes()));
  std::vector<std::string> types;
  core::enumFunctions([&](const boost::shared_ptr<CObject>& service) {
    types.push_back(boost::dynamic_pointer_cast<IBase>(service)->object_type());
  });
  // std::string compares byte by byte, so upper case sorts before lower case. A list kept in any
  // other order would differ from its sorted copy.
  std::vector<std::string> sorted = types;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(types, sorted);
  EXPECT_NE(std::find(types.begin(), types.end(), "Config"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "Productization"), types.end());
}

TEST(Core, SecondStartReplacesTheServices) {
  boost::shared_ptr<CDataObject> first = attributes();
  first->setTaggedVal(tagUserName, "first");
  ASSERT_TRUE(startTutor(first));
  boost::shared_ptr<CObject> config1 = core::getFunction("Config");
  core::function handle("Config");
  // This call makes the handle remember config1. Without it the first lookup would come after the
  // second start and find the new service at once.
  EXPECT_EQ(handle(), config1);

  boost::shared_ptr<CDataObject> second = attributes();
  second->setTaggedVal(tagOperatorName, "op2");
  ASSERT_TRUE(startTutor(second));
  boost::shared_ptr<CObject> config2 = core::getFunction("Config");
  ASSERT_TRUE(config2);
  EXPECT_NE(config1, config2);
  EXPECT_EQ(core::name(kUserName), "Tutor");  // nothing carries over
  EXPECT_EQ(core::name(kOperatorName), "op2");

  // A handle keeps what it found while that lives, then finds the new service.
  EXPECT_EQ(handle(), config1);
  boost::weak_ptr<CObject> old = config1;
  config1.reset();
  // config1 was the last owner. The core let go of the service at the second start, and the handle
  // does not keep it alive.
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(handle(), config2);
}

TEST(Core, OtherApplicationKindsRegisterNoService) {
  boost::shared_ptr<CDataObject> config = attributes();
  config->setTaggedVal(tagUserName, "user");
  ASSERT_TRUE(core::start(AppStudent, config, PerformFacilitator()));
  EXPECT_EQ(core::appType(), AppStudent);
  EXPECT_FALSE(core::getFunction("Config"));
  // The start did carry a user name, but for this kind it is not taken over, and the name reads as
  // the fallback.
  EXPECT_EQ(core::name(kUserName), "Tutor");
  boost::shared_ptr<CDataObject> values = attributes();
  values->setTaggedVal(tagHostname, "h");
  core::update(values);
  // The update leaves no trace either. Its result is not looked at here, just the name.
  EXPECT_EQ(core::name(kHostName), "");
}

TEST(Core, SessionsAreKeptAcrossStarts) {
  boost::shared_ptr<CObject> sessions = attributes();
  // The container is set before the start and read after it, so it cannot belong to the core that
  // the start replaces.
  core::setSessions(sessions);
  ASSERT_TRUE(startTutor(attributes()));
  EXPECT_EQ(core::getSessions(), sessions);
  // Setting null takes the container away again, which also keeps it from reaching later tests.
  core::setSessions(boost::shared_ptr<CObject>());
  EXPECT_FALSE(core::getSessions());
}

TEST(Core, DormantFacilities) {
  ASSERT_TRUE(startTutor(attributes()));
  // The service is registered, yet bind gives 0. The number passed to unbind next was never handed
  // out, and the call has to bear that.
  EXPECT_EQ(core::bind("Productization"), 0u);
  core::unbind(12345);
  core::perform(kMainThread);
  core::hello("hi");
  core::breakMe(__FILE__, __LINE__);

  // A job queue without a facilitator drops its jobs; with one it runs them on perform.
  boost::shared_ptr<corePriv> priv = corePriv::create(AppTutor, attributes(), PerformFacilitator());
  int ran = 0;
  // Nobody has registered for the main thread, so the job is refused. It is not kept for later
  // either, as ran ends at 2 and not 3.
  EXPECT_FALSE(priv->performOnThread([&] { ++ran; }, kMainThread, false));
  int woken = 0;
  // The facilitator adds the kind it is called with, so being woken twice would leave twice
  // kRendererThread in woken. The thread that registers becomes the renderer thread, which the
  // next two checks confirm.
  ASSERT_TRUE(priv->registerThread(kRendererThread, [&](int kind) { woken += kind; }));
  EXPECT_TRUE(priv->isRendererThread());
  EXPECT_FALSE(priv->isMainThread());
  EXPECT_TRUE(priv->performOnThread([&] { ++ran; }, kRendererThread, false));
  EXPECT_TRUE(priv->performOnThread([&] { ++ran; }, kRendererThread, false));
  EXPECT_EQ(woken, kRendererThread);  // woken for the first job only
  // A single perform runs both waiting jobs, on the thread that calls it.
  priv->perform(kRendererThread);
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(priv->unregisterThread(kRendererThread));
  // Once unregistered, the kind refuses jobs again, just as one that never registered does.
  EXPECT_FALSE(priv->performOnThread([&] { ++ran; }, kRendererThread, false));
}

// A store that records what settings offer it.
class RecordingStore : public CBaseObject, public virtual IStore {
 public:
  // The object type is "Store", the name under which a store is looked up among the services.
  RecordingStore() : CBaseObject(CObject::Null, "Store", "", ""), commits(0) {}
  // id goes in and out and must not be null: 0 asks for a new number and gets 77, while a number
  // already given is kept. onCommit runs after the fields are recorded and before the write
  // returns, so it can look at the core in the middle of whatever caused the write.
  int commit(EntityType type, const boost::shared_ptr<IGettable>& attributes, EntityId* id) override {
    ++commits;
    lastType = type;
    lastKey = attributes->getTaggedVal(tagKey, "");
    lastValue = attributes->getTaggedVal(tagValue, "");
    if (*id == 0) *id = 77;
    if (onCommit) onCommit();
    return 0;
  }
  int erase(EntityType, EntityId) override { return 0; }
  // Reports success without calling back, so settings never get a stored record from here.
  int enumerate(EntityType, const EnumStoreCallback&) override { return 0; }

  int commits;
  // Begins as another type than the one expected, so that the check for kConfigEntity proves
  // commit has set it.
  EntityType lastType = kClientEntity;
  std::string lastKey, lastValue;
  // May stay empty; commit tests it before the call.
  std::function<void()> onCommit;
};

TEST(Core, SettingsOfferThemselvesToAStoreWhenOneIsRegistered) {
  ASSERT_TRUE(startTutor(attributes()));
  boost::shared_ptr<IConfig> config = boost::dynamic_pointer_cast<IConfig>(core::getFunction("Config"));
  ASSERT_TRUE(config);
  config->setVal("General", "Hostname", "before");  // no store yet: nothing happens

  boost::shared_ptr<RecordingStore> store(new RecordingStore);
  core::addFunction(store);
  config->setVal("General", "Hostname", "h1");
  // Exactly one commit: the write made before the store was added was not queued and handed over
  // afterwards.
  EXPECT_EQ(store->commits, 1);
  EXPECT_EQ(store->lastType, kConfigEntity);
  EXPECT_EQ(store->lastKey, "General\\Hostname");
  EXPECT_EQ(store->lastValue, "h1");
}

TEST(Core, AStartInProgressLeavesThePreviousCoreInPlace) {
  boost::shared_ptr<CDataObject> first = attributes();
  first->setTaggedVal(tagOperatorName, "op");
  ASSERT_TRUE(startTutor(first));
  // The store hears from the new settings while the second start builds them: what a
  // reader sees at that moment is what any other thread could see.
  boost::shared_ptr<RecordingStore> store(new RecordingStore);
  core::addFunction(store);
  std::vector<std::string> seen;
  // The callback refers to locals of this test, so it must not run once the test has returned. The
  // second start replaces the services, this store among them.
  store->onCommit = [&] {
    seen.push_back(core::name(kOperatorName));
    EXPECT_TRUE(core::getFunction("Nodes"));
    EXPECT_TRUE(core::getFunction("Productization"));
  };
  boost::shared_ptr<CDataObject> second = attributes();
  second->setTaggedVal(tagOperatorName, "op2");
  ASSERT_TRUE(startTutor(second));
  // One non-empty start value gives one commit. At that moment the name still reads "op", so the
  // new core is put in place after its settings are complete; switched in earlier, it would show
  // another name here.
  EXPECT_EQ(seen, std::vector<std::string>{"op"});
  EXPECT_EQ(core::name(kOperatorName), "op2");
}

// Every start's directory carries on the one "Node" category and gives back the numbers of
// the nodes it kept. All but a few of the numbers are held from the first start on, so that
// numbers not given back run out within the run.
TEST(Core, RestartsKeepTheNodeCategoryAndItsNumbers) {
  // Each start makes one node. If its number were lost, the 100 free ones would be gone after
  // about 100 rounds, far short of 5000.
  const int kStarts = 5000;
  const size_t kFree = 100;
  ASSERT_TRUE(startTutor(attributes()));
  boost::shared_ptr<CNodes> nodes = boost::dynamic_pointer_cast<CNodes>(core::getFunction("Nodes"));
  ASSERT_TRUE(nodes);
  const unsigned category = nodes->tokenCategory();
  test_support::HeldNumbers held(category, kNoToken, kFree);
  for (int i = 0; i < kStarts; ++i) {
    // nodes still holds the previous directory during this start, so the category stays in use
    // throughout. The assignment that follows drops it, and with it the nodes it kept.
    ASSERT_TRUE(startTutor(attributes()));
    nodes = boost::dynamic_pointer_cast<CNodes>(core::getFunction("Nodes"));
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->tokenCategory(), category) << "start " << i;
    boost::shared_ptr<CObject> node = nodes->findOrMakeNode(kClient, attributes());
    ASSERT_TRUE(node) << "start " << i;
    // The category sits above the low 16 bits of a token, which leaves at most 65536 numbers for
    // one category.
    ASSERT_EQ(node->token() >> 16, category);
  }
  nodes.reset();
  core::stop();
  EXPECT_EQ(token::categoryName(category), "???");
  ASSERT_TRUE(startTutor(attributes()));
  boost::shared_ptr<INodes> fresh = boost::dynamic_pointer_cast<INodes>(core::getFunction("Nodes"));
  ASSERT_TRUE(fresh);
  // After the category has ended, a start has to be able to set one up from nothing and number a
  // node in it.
  EXPECT_TRUE(fresh->findOrMakeNode(kClient, attributes()));
}

// start replaces the class-wide core while connection threads read names and services.
TEST(CoreRace, StartWhileOtherThreadsRead) {
  boost::shared_ptr<CDataObject> config = attributes();
  config->setTaggedVal(tagOperatorName, "op");
  ASSERT_TRUE(startTutor(config));

  std::atomic<bool> done(false);
  // Readers count what went wrong, and the main thread judges the total after the join.
  std::atomic<int> unexpected(0);
  std::atomic<long> reads(0);
  std::vector<std::thread> readers;
  // One handle serves all four readers, so the service it remembers is read and renewed by several
  // threads at once.
  static core::function shared("Config");
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string op = core::name(kOperatorName);
        // Each start gives "op" and the updates carry just a host name, so any other text means
        // that a reader caught a missing or half-built core.
        if (op != "op") ++unexpected;
        boost::shared_ptr<IConfig> c = boost::dynamic_pointer_cast<IConfig>(core::getFunction("Config"));
        if (c) c->getVal("General", "OperatorName", "");
        boost::shared_ptr<IConfig> h = boost::dynamic_pointer_cast<IConfig>(shared());
        if (h && h->getVal("General", "OperatorName", "") != "op") ++unexpected;
        boost::shared_ptr<CObject> s = core::getSessions();
        // Null is fine, since the container may not have been set yet; one that is there has to be
        // whole.
        if (s && !s->isA()) ++unexpected;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    startTutor(config);
    core::setSessions(attributes());
    boost::shared_ptr<CDataObject> values = attributes();
    values->setTaggedVal(tagHostname, "h");
    core::update(values);
  }
  // Has to come before the joins, as the readers loop until they see it.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Without a single finished round, the zero above would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(core::name(kOperatorName), "op");
}

}  // namespace
}  // namespace korvath
