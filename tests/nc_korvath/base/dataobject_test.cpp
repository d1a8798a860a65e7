/*
 * Exercises a bag of values keyed by tag, mostly through tables of closures. A Store writes
 * through ISettable, a Read fetches through IGettable and turns the result into text that starts
 * with its kind, and the two are compared with an expected string. The same rows run against a
 * bare CDataObject and against an owner that forwards to one. Further tests cover copying, sharing
 * between threads and filling from JSON. The JSON tests resolve member names through a
 * process-wide dictionary, which therefore has to be initialized first.
 */
#include "nc_korvath/base/dataobject.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nc_korvath/base/tagdict.h"

namespace korvath {
namespace {

// Both signatures take the interface rather than the concrete bag, which lets one row serve
// CDataObject and Owner alike.
typedef std::function<void(ISettable&)> Store;
typedef std::function<std::string(const IGettable&)> Read;

// These two are recognised by address in blobName(), so a bag that copied the bytes instead of
// sharing the blob would show up as "blob:other".
const boost::shared_ptr<Blob> kStoredBlob = Blob::create(0, "abc", 3);
const boost::shared_ptr<Blob> kDefaultBlob = Blob::create(0, "default", 7);

std::string blobName(const boost::shared_ptr<Blob>& b) {
  if (!b) return "blob:empty";
  if (b == kStoredBlob) return "blob:stored";
  if (b == kDefaultBlob) return "blob:default";
  return "blob:other";
}

// Leaves the bag untouched, for the rows that test an absent tag.
Store nothing() {
  return [](ISettable&) {};
}
// The static type of v picks the setTaggedVal overload, and with it the kind that is stored. That
// is why there is one helper per type instead of a single one that converts.
Store storeInt(Tag t, int v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
Store storeInt64(Tag t, int64_t v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
Store storeBool(Tag t, bool v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
Store storeString(Tag t, const std::string& v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
// Passes the pointer on as it is, so a row can store a null text. Such a tag then exists and reads
// as an empty string, not as the default.
Store storeText(Tag t, const char* v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
Store storeBlob(Tag t, const boost::shared_ptr<Blob>& v) {
  return [=](ISettable& s) { s.setTaggedVal(t, v); };
}
// Runs a before b, which the overwrite row relies on: storing 1 and then 2 under tagPort must read
// 2. The closures are captured by value because the arguments are gone by the time the row runs.
Store both(Store a, Store b) {
  return [=](ISettable& s) {
    a(s);
    b(s);
  };
}

// The type of the default chooses the kind that is looked up. Reading tagPort as int64 with
// default 9 gives "int64:9" even when an int 5405 is stored there.
Read readInt(Tag t, int def) {
  return [=](const IGettable& g) { return "int:" + std::to_string(g.getTaggedVal(t, def)); };
}
Read readInt64(Tag t, int64_t def) {
  return [=](const IGettable& g) { return "int64:" + std::to_string(g.getTaggedVal(t, def)); };
}
Read readBool(Tag t, bool def) {
  return [=](const IGettable& g) { return std::string(g.getTaggedVal(t, def) ? "bool:true" : "bool:false"); };
}
Read readString(Tag t, const std::string& def) {
  return [=](const IGettable& g) { return "string:" + g.getTaggedVal(t, def); };
}
// A null default is allowed here and must come out as an empty text, giving "text:".
Read readText(Tag t, const char* def) {
  return [=](const IGettable& g) { return "text:" + g.getTaggedVal(t, def); };
}
Read readBlob(Tag t, const boost::shared_ptr<Blob>& def) {
  return [=](const IGettable& g) { return blobName(g.getTaggedVal(t, def)); };
}
// Tells a stored false, empty string or empty blob from a missing tag, which a read with a default
// can't always do.
Read readHas(Tag t) {
  return [=](const IGettable& g) { return std::string(g.hasTaggedVal(t) ? "has" : "absent"); };
}

// One table line: fill a fresh bag with store, then read must produce expected. The label goes
// into the failure trace, since all rows share the same assertion.
struct Row {
  const char* what;
  Store store;
  Read read;
  std::string expected;
};

std::vector<Row> rows() {
  // 2 to the power 40 is 1099511627776, too large for 32 bits, so a value cut down to int on the
  // way would be noticed.
  const int64_t big = int64_t(1) << 40;
  return {
      // Absent tags give the default, whatever the kind.
      {"absent int", nothing(), readInt(tagPort, 7), "int:7"},
      {"absent int64", nothing(), readInt64(tagConnectTime, -5), "int64:-5"},
      {"absent bool", nothing(), readBool(tagPlaySound, true), "bool:true"},
      {"absent string", nothing(), readString(tagName, "d"), "string:d"},
      {"absent text", nothing(), readText(tagName, "d"), "text:d"},
      {"absent text, null default", nothing(), readText(tagName, nullptr), "text:"},
      {"absent blob", nothing(), readBlob(tagImage, kDefaultBlob), "blob:default"},
      {"absent has", nothing(), readHas(tagPort), "absent"},
      // A stored kind is invisible to the other kinds.
      {"int read as int", storeInt(tagPort, 5405), readInt(tagPort, 0), "int:5405"},
      {"int read as string", storeInt(tagPort, 5405), readString(tagPort, ""), "string:"},
      {"int read as int64", storeInt(tagPort, 5405), readInt64(tagPort, 9), "int64:9"},
      {"int read as bool", storeInt(tagPort, 1), readBool(tagPort, false), "bool:false"},
      {"int has", storeInt(tagPort, 5405), readHas(tagPort), "has"},
      {"int64 read as int64", storeInt64(tagConnectTime, big), readInt64(tagConnectTime, 0), "int64:1099511627776"},
      {"int64 read as int", storeInt64(tagConnectTime, big), readInt(tagConnectTime, 3), "int:3"},
      {"int64 has", storeInt64(tagConnectTime, big), readHas(tagConnectTime), "has"},
      {"bool read as bool", storeBool(tagPlaySound, true), readBool(tagPlaySound, false), "bool:true"},
      {"bool read as int", storeBool(tagPlaySound, true), readInt(tagPlaySound, 0), "int:0"},
      {"bool has", storeBool(tagPlaySound, false), readHas(tagPlaySound), "has"},
      {"string read as string", storeString(tagName, "x"), readString(tagName, "d"), "string:x"},
      {"string read as text", storeString(tagName, "x"), readText(tagName, "d"), "text:x"},
      {"text read as string", storeText(tagName, "y"), readString(tagName, "d"), "string:y"},
      {"string read as int", storeString(tagName, "12"), readInt(tagName, 4), "int:4"},
      {"null text stored", storeText(tagName, nullptr), readString(tagName, "d"), "string:"},
      {"null text has", storeText(tagName, nullptr), readHas(tagName), "has"},
      {"string has", storeString(tagName, ""), readHas(tagName), "has"},
      {"int and string: int", both(storeInt(tagName, 1), storeString(tagName, "x")), readInt(tagName, 0), "int:1"},
      {"int and string: string", both(storeInt(tagName, 1), storeString(tagName, "x")), readString(tagName, ""),
       "string:x"},
      {"int overwritten", both(storeInt(tagPort, 1), storeInt(tagPort, 2)), readInt(tagPort, 0), "int:2"},
      {"blob is shared", storeBlob(tagImage, kStoredBlob), readBlob(tagImage, kDefaultBlob), "blob:stored"},
      {"empty blob stays empty", storeBlob(tagImage, Blob::Null), readBlob(tagImage, kDefaultBlob), "blob:empty"},
      {"empty blob has", storeBlob(tagImage, Blob::Null), readHas(tagImage), "has"},
      {"blob read as string", storeBlob(tagImage, kStoredBlob), readString(tagImage, "d"), "string:d"},
      // The packet-size tags read 928 for a found 0.
      {"max packet absent, 0", nothing(), readInt(tagMaxPacketSize, 0), "int:928"},
      {"max packet absent, 1400", nothing(), readInt(tagMaxPacketSize, 1400), "int:1400"},
      {"max packet stored 0", storeInt(tagMaxPacketSize, 0), readInt(tagMaxPacketSize, 1400), "int:928"},
      {"max packet stored 0, 0", storeInt(tagMaxPacketSize, 0), readInt(tagMaxPacketSize, 0), "int:928"},
      {"max packet stored 1200", storeInt(tagMaxPacketSize, 1200), readInt(tagMaxPacketSize, 0), "int:1200"},
      {"transport absent, 0", nothing(), readInt(tagMaxTransportPacket, 0), "int:928"},
      {"transport absent, 1400", nothing(), readInt(tagMaxTransportPacket, 1400), "int:1400"},
      {"transport stored 0", storeInt(tagMaxTransportPacket, 0), readInt(tagMaxTransportPacket, 1400), "int:928"},
      {"transport stored 1200", storeInt(tagMaxTransportPacket, 1200), readInt(tagMaxTransportPacket, 0),
       "int:1200"},
      {"other tag stored 0", storeInt(tagPort, 0), readInt(tagPort, 5), "int:0"},
      {"other tag absent, 0", nothing(), readInt(tagPort, 0), "int:0"},
  };
}

TEST(DataObjectTest, StoredKindReadKindAndDefault) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    // A new bag for each row keeps the values of one row from satisfying the absent cases of
    // another.
    boost::shared_ptr<CDataObject> bag = CDataObject::create(CObject::Null, "bag");
    row.store(*bag);
    EXPECT_EQ(row.expected, row.read(*bag));
  }
}

// The same table through the forwarding mixins an owner exposes.
struct Owner : CGettableImpl<CDataObject>, CSettableImpl<CDataObject> {
  // The bases are constructed before m_data, so at this point the mixins can bind to the pointer
  // but must not look through it. The bag is created afterwards, in the constructor body.
  Owner() : CGettableImpl<CDataObject>(m_data), CSettableImpl<CDataObject>(m_data) {
    m_data = CDataObject::create(CObject::Null, "owned");
  }
  // Public so that a test can put another bag in its place while the mixins stay bound to the same
  // pointer.
  boost::shared_ptr<CDataObject> m_data;
};

TEST(DataObjectTest, ForwardingMixinsGiveTheSameTable) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.what);
    Owner owner;
    row.store(static_cast<ISettable&>(owner));
    EXPECT_EQ(row.expected, row.read(static_cast<const IGettable&>(owner)));
  }
}

TEST(DataObjectTest, MixinsFollowTheBagTheOwnerHoldsNow) {
  Owner owner;
  ISettable& s = owner;
  const IGettable& g = owner;
  s.setTaggedVal(tagPort, 1);
  boost::shared_ptr<CDataObject> first = owner.m_data;
  // Swapping the pointer must redirect both mixins at once. The read falls back to 7 because the
  // new bag is empty, and the write of 2 lands in the new bag while the first one keeps its 1.
  owner.m_data = CDataObject::create(CObject::Null, "second");
  EXPECT_EQ(7, g.getTaggedVal(tagPort, 7));
  s.setTaggedVal(tagPort, 2);
  EXPECT_EQ(1, first->getTaggedVal(tagPort, 0));
  EXPECT_EQ(2, owner.m_data->getTaggedVal(tagPort, 0));
}

TEST(DataObjectTest, IdentityAndClear) {
  boost::shared_ptr<CDataObject> bag = CDataObject::create(CObject::Null, "name");
  EXPECT_EQ("DataObject", bag->object_type());
  EXPECT_EQ("", bag->object_type_attributes());
  EXPECT_EQ("name", bag->object_name());
  EXPECT_EQ("", bag->to_string());
  bag->setTaggedVal(tagPort, 1);
  bag->setTaggedVal(tagName, "n");
  bag->setTaggedVal(tagImage, kStoredBlob);
  // An int, a string and a blob are stored beforehand, so a clear that forgot one of these kinds
  // would leave a tag behind.
  bag->clear();
  EXPECT_FALSE(bag->hasTaggedVal(tagPort));
  EXPECT_FALSE(bag->hasTaggedVal(tagName));
  EXPECT_FALSE(bag->hasTaggedVal(tagImage));
}

TEST(DataObjectTest, AssignReplacesEveryMapAndSharesBlobs) {
  boost::shared_ptr<CDataObject> source = CDataObject::create(CObject::Null, "source");
  source->setTaggedVal(tagPort, 5405);
  // The cast matters twice: it keeps the shift from overflowing an int, and it selects the int64
  // overload.
  source->setTaggedVal(tagConnectTime, int64_t(1) << 40);
  source->setTaggedVal(tagPlaySound, true);
  source->setTaggedVal(tagName, "n");
  source->setTaggedVal(tagImage, kStoredBlob);

  boost::shared_ptr<CDataObject> target = CDataObject::create(CObject::Null, "target");
  // Width and Text have no counterpart in the source and must vanish, while Port exists on both
  // sides and must change from 1 to 5405. A copy that merged instead of replacing would fail on
  // the first two.
  target->setTaggedVal(tagWidth, 1);
  target->setTaggedVal(tagText, "stale");
  target->setTaggedVal(tagPort, 1);
  // The copy goes from the object the method is called on into the argument, the reverse of an
  // assignment operator.
  source->assign(target);

  EXPECT_FALSE(target->hasTaggedVal(tagWidth));
  EXPECT_FALSE(target->hasTaggedVal(tagText));
  EXPECT_EQ(5405, target->getTaggedVal(tagPort, 0));
  EXPECT_EQ(int64_t(1) << 40, target->getTaggedVal(tagConnectTime, int64_t(0)));
  EXPECT_TRUE(target->getTaggedVal(tagPlaySound, false));
  EXPECT_EQ("n", target->getTaggedVal(tagName, ""));
  // Comparing the shared pointers compares addresses, so this holds when the blob itself is
  // shared.
  EXPECT_EQ(kStoredBlob, target->getTaggedVal(tagImage, Blob::Null));

  // The copy is independent of the source afterwards.
  source->setTaggedVal(tagPort, 1);
  // The source has moved on to 1, and the target keeps 5405 because its map of ints is its own.
  EXPECT_EQ(5405, target->getTaggedVal(tagPort, 0));

  // Assigning to itself or to nothing changes nothing.
  source->assign(source);
  source->assign(boost::shared_ptr<CDataObject>());
  EXPECT_EQ(1, source->getTaggedVal(tagPort, 0));
}

TEST(DataObjectTest, EightThreadsReadAndWriteOneBag) {
  boost::shared_ptr<CDataObject> bag = CDataObject::create(CObject::Null, "shared");
  const int kThreads = 8;
  const int kRounds = 2000;
  std::vector<std::string> texts;
  // Thread i writes one letter repeated 64 + i times, from 64 times 'a' up to 71 times 'h'. Any
  // complete value is therefore uniform and at least 64 long, and a torn one can be recognised
  // without knowing who wrote it.
  for (int i = 0; i < kThreads; ++i) texts.push_back(std::string(64 + i, static_cast<char>('a' + i)));
  // The workers count mismatches here and the test asserts once after the joins. It is atomic
  // because several threads may increment it together.
  std::atomic<int> failures(0);

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs. The other
    // captures are references to locals that stay alive until the joins.
    threads.emplace_back([&, i]() {
      // Tags 100 to 107 have a single writer each, so a thread can demand its exact value back.
      // tagText and tagImage are written by all the threads and can be checked for consistency
      // alone.
      Tag own = static_cast<Tag>(100 + i);
      boost::shared_ptr<Blob> blob = Blob::create(0, &i, sizeof(i));
      for (int round = 0; round < kRounds; ++round) {
        bag->setTaggedVal(own, round);
        if (bag->getTaggedVal(own, -1) != round) ++failures;
        bag->setTaggedVal(tagText, texts[i]);
        std::string seen = bag->getTaggedVal(tagText, "");
        // The length is tested first, then the text is compared with its own first letter repeated
        // over its whole length.
        if (seen.size() < 64 || seen != std::string(seen.size(), seen[0])) ++failures;
        bag->setTaggedVal(tagImage, blob);
        boost::shared_ptr<Blob> b = bag->getTaggedVal(tagImage, Blob::Null);
        // The blob may come from another thread, but each of them holds the bytes of one int, so
        // the length is the same whoever stored it.
        if (!b || b->length() != sizeof(int)) ++failures;
        if (!bag->hasTaggedVal(own)) ++failures;
        // Rounds 0, 100 and so on to 1900 take a copy while the others keep writing. The own tag
        // must equal round in the copy, since no other thread writes it.
        if (round % 100 == 0) {
          boost::shared_ptr<CDataObject> copy = CDataObject::create(CObject::Null, "copy");
          bag->assign(copy);
          if (copy->getTaggedVal(own, -1) != round) ++failures;
        }
      }
    });
  }
  // The joins must come before the checks below, which read the counter and the last values. The
  // final round writes 2000 - 1 = 1999.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(kRounds - 1, bag->getTaggedVal(static_cast<Tag>(100 + i), -1));
}

// ---- filling from JSON ----

class DataObjectJsonTest : public ::testing::Test {
 protected:
  // One of the tests replaces the lookup functions and takes the dictionary down, so each test
  // sets it up again instead of relying on what the previous one left.
  void SetUp() override { tagdict::initialize(); }
};

TEST_F(DataObjectJsonTest, EmptyTextGivesAnEmptyBag) {
  boost::shared_ptr<CDataObject> bag = CDataObject::createFromSpec("", CObject::Null, "b");
  ASSERT_TRUE(bag);
  EXPECT_FALSE(bag->hasTaggedVal(tagPort));
  // A null text counts as an empty one and yields a bag, whereas a text that fails to parse yields
  // an empty pointer.
  EXPECT_TRUE(CDataObject::createFromSpec(static_cast<const char*>(nullptr), CObject::Null, "b"));
  EXPECT_TRUE(CDataObject::createFromSpec(std::string(), CObject::Null, std::string("b")));
}

TEST_F(DataObjectJsonTest, MembersAreFoundByNameWithoutCase) {
  boost::shared_ptr<CDataObject> bag =
      CDataObject::createFromSpec("{\"Port\": 5405, \"Hostname\": \"teacher\"}", CObject::Null, "b");
  ASSERT_TRUE(bag);
  EXPECT_EQ(5405, bag->getTaggedVal(tagPort, 0));
  EXPECT_EQ("teacher", bag->getTaggedVal(tagHostname, ""));
  EXPECT_EQ("b", bag->object_name());

  // Lower and upper case both find the tag, and the reader accepts a trailing comment after the
  // object.
  bag = CDataObject::createFromSpec(std::string("{\"port\": 1, \"MAXPACKETSIZE\": 1400} // note"), CObject::Null,
                                    std::string("c"));
  ASSERT_TRUE(bag);
  EXPECT_EQ(1, bag->getTaggedVal(tagPort, 0));
  EXPECT_EQ(1400, bag->getTaggedVal(tagMaxPacketSize, 0));
}

TEST_F(DataObjectJsonTest, BadTextsAndUnknownNamesFail) {
  // The first text is valid JSON with a name the dictionary doesn't have. The next two don't
  // parse, and the last three parse but aren't an object at the top level.
  const char* texts[] = {
      "{\"Port\": 5405, \"NoSuchTag\": 1}",
      "not json",
      "{\"Port\": ",
      "[1, 2]",
      "5405",
      "\"Port\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CDataObject::createFromSpec(text, CObject::Null, "b"));
  }
  // Nesting deep enough to make the JSON reader give up is a failure, not an exception.
  std::string deep = "{\"Port\": " + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_FALSE(CDataObject::createFromSpec(deep, CObject::Null, "b"));
}

TEST_F(DataObjectJsonTest, UnknownNameStopsButKeepsEarlierMembers) {
  boost::shared_ptr<CDataObject> bag = CDataObject::create(CObject::Null, "b");
  // Members are taken in byte order of their names: "Port", then "Qqq", which stops it.
  EXPECT_FALSE(bag->init("{\"Width\": 3, \"Qqq\": 1, \"Port\": 7}"));
  // init() doesn't undo what it stored before the failure. "Width" sorts after "Qqq" and so is
  // never reached, although it comes first in the text.
  EXPECT_EQ(7, bag->getTaggedVal(tagPort, 0));
  EXPECT_FALSE(bag->hasTaggedVal(tagWidth));
}

TEST_F(DataObjectJsonTest, EachMemberIsConvertedOnlyWhenItsJsonKindFits) {
  // Each value is wrapped into a one-member object. An int takes numbers, true and null: 3.9 is
  // cut to 3, null gives 0, and 4294967296 is skipped as out of range. A bool takes integers but
  // neither null nor 2.5, and 18446744073709551615 is skipped because it exceeds a signed 64-bit
  // value. Strings accept any scalar shown. An int64 also parses text, so "  -42abc" gives -42 and
  // "abc" gives 0. Arrays and objects are skipped wherever they appear.
  struct Case {
    const char* json;  // the member's value
    const char* name;
    Read read;
    std::string expected;  // "absent" when the member is skipped
  } cases[] = {
      {"5405", "Port", readInt(tagPort, -1), "int:5405"},
      {"-7", "Port", readInt(tagPort, -1), "int:-7"},
      {"3.9", "Port", readInt(tagPort, -1), "int:3"},
      {"true", "Port", readInt(tagPort, -1), "int:1"},
      {"null", "Port", readInt(tagPort, -1), "int:0"},
      {"\"5405\"", "Port", readHas(tagPort), "absent"},
      {"[1]", "Port", readHas(tagPort), "absent"},
      {"{\"a\": 1}", "Port", readHas(tagPort), "absent"},
      {"4294967296", "Port", readHas(tagPort), "absent"},
      {"1e20", "Port", readHas(tagPort), "absent"},
      {"true", "PlaySound", readBool(tagPlaySound, false), "bool:true"},
      {"false", "PlaySound", readBool(tagPlaySound, true), "bool:false"},
      {"1", "PlaySound", readBool(tagPlaySound, false), "bool:true"},
      {"0", "PlaySound", readBool(tagPlaySound, true), "bool:false"},
      {"5000000000", "PlaySound", readBool(tagPlaySound, false), "bool:true"},
      {"\"1\"", "PlaySound", readHas(tagPlaySound), "absent"},
      {"null", "PlaySound", readHas(tagPlaySound), "absent"},
      {"2.5", "PlaySound", readHas(tagPlaySound), "absent"},
      {"18446744073709551615", "PlaySound", readHas(tagPlaySound), "absent"},
      {"[true]", "PlaySound", readHas(tagPlaySound), "absent"},
      {"\"teacher\"", "Hostname", readString(tagHostname, "d"), "string:teacher"},
      {"12", "Hostname", readString(tagHostname, "d"), "string:12"},
      {"true", "Hostname", readString(tagHostname, "d"), "string:true"},
      {"null", "Hostname", readString(tagHostname, "d"), "string:"},
      {"[\"a\"]", "Hostname", readHas(tagHostname), "absent"},
      {"{}", "Hostname", readHas(tagHostname), "absent"},
      {"1234567890123", "ConnectTime", readInt64(tagConnectTime, -1), "int64:1234567890123"},
      {"\"1234567890123\"", "ConnectTime", readInt64(tagConnectTime, -1), "int64:1234567890123"},
      {"\"  -42abc\"", "ConnectTime", readInt64(tagConnectTime, -1), "int64:-42"},
      {"\"abc\"", "ConnectTime", readInt64(tagConnectTime, -1), "int64:0"},
      {"[1]", "ConnectTime", readHas(tagConnectTime), "absent"},
      {"\"abc\"", "Image", readHas(tagImage), "absent"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("{\"") + c.name + "\": " + c.json + "}";
    SCOPED_TRACE(text);
    boost::shared_ptr<CDataObject> bag = CDataObject::createFromSpec(text, CObject::Null, std::string("b"));
    // A value of the wrong kind still gives a bag, just without that tag. This differs from an
    // unknown name, which makes the whole call fail.
    ASSERT_TRUE(bag);
    EXPECT_EQ(c.expected, c.read(*bag));
  }
}

TEST_F(DataObjectJsonTest, AMemberOfTheWrongKindDoesNotStopTheRest) {
  boost::shared_ptr<CDataObject> bag = CDataObject::createFromSpec(
      "{\"Address\": [1], \"Hostname\": \"h\", \"Port\": \"x\", \"Width\": 640, \"PlaySound\": {}}", CObject::Null,
      "b");
  // In name order the members are Address, Hostname, PlaySound, Port, Width. Three of them don't
  // fit their tags, and Width comes after all three, so finding 640 proves that the loop went on.
  ASSERT_TRUE(bag);
  EXPECT_FALSE(bag->hasTaggedVal(tagAddress));
  EXPECT_EQ("h", bag->getTaggedVal(tagHostname, ""));
  EXPECT_FALSE(bag->hasTaggedVal(tagPort));
  EXPECT_EQ(640, bag->getTaggedVal(tagWidth, 0));
  EXPECT_FALSE(bag->hasTaggedVal(tagPlaySound));
}

TEST_F(DataObjectJsonTest, WithoutADictionaryNothingIsResolved) {
  // Empty function objects take the place of the dictionary lookups. A text with a member then
  // fails, while "{}" and "" succeed because there is no name to resolve.
  CDataObject::initialize(GetTagInfoFunc(), TagToNameFunc());
  boost::shared_ptr<CDataObject> bag = CDataObject::create(CObject::Null, "b");
  EXPECT_FALSE(bag->init("{\"Port\": 1}"));
  EXPECT_TRUE(bag->init("{}"));
  EXPECT_TRUE(bag->init(""));
  // A dictionary that is gone resolves nothing either.
  tagdict::deinitialize();
  tagdict::initialize();
  tagdict::deinitialize();
  EXPECT_FALSE(bag->init("{\"Port\": 1}"));
  EXPECT_FALSE(bag->hasTaggedVal(tagPort));
  // Brings the lookups back, so the same bag accepts the text it has just refused. It also leaves
  // the dictionary running at the end of the test.
  tagdict::initialize();
  EXPECT_TRUE(bag->init("{\"Port\": 1}"));
  EXPECT_EQ(1, bag->getTaggedVal(tagPort, 0));
}

}  // namespace
}  // namespace korvath
