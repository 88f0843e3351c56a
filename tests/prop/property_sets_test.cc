// The well-known property sets' numeric names, and the set a group of
// numeric names whose GUID is lost is recognised as: never one that another
// set, or no set, fits as well.
#include "engine/prop/property_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/prop/property_constants.h"

namespace veltra::prop {
namespace {

// Checks the table of known property sets, then what recognisePropertySet makes of groups of
// numeric names, first with that table and then with two invented sets. Expected and returned
// GUIDs are compared as text: eight hex digits of Data1, or "none" when there is no GUID. This
// keeps failures readable, but GUIDs that differ only after Data1 would look equal, so sets used
// in these tests need different Data1 values. The recognition tests rely on the table test before
// them, which pins the types that their groups are measured against.
std::string text(const std::optional<GUID>& guid) {
  if (!guid) return "none";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", guid->Data1);
  return buffer;
}

// Iterates by reference, so the pointer refers to the table's own entry and not to a copy. A GUID
// that is not listed gives null, which callers check before use.
const KnownSet* setOf(const GUID& guid) {
  for (const KnownSet& set : wellKnownPropertySets()) {
    if (set.guid == guid) return &set;
  }
  return nullptr;
}

TEST(PropertySets, ListEachNameOnceInLidOrderInTheirOwnRange) {
  for (const KnownSet& set : wellKnownPropertySets()) {
    SCOPED_TRACE(text(set.guid));
    // Stops the test here when a set is empty, because front() on the next line needs an element.
    ASSERT_FALSE(set.names.empty());
    // Checking the first lid is enough for the whole set, since the names are then shown to
    // ascend. It also means that low numbers such as 0x0002 match nothing in the table.
    EXPECT_GE(set.names.front().lid, 0x8000);
    // Looks for a neighbour that is not strictly greater. Using >= catches repeats as well as
    // disorder: 0x8005 followed by 0x8005 would be found, so reaching the end proves both rules.
    EXPECT_TRUE(std::adjacent_find(set.names.begin(), set.names.end(), [](const KnownName& a, const KnownName& b) {
                  return a.lid >= b.lid;
                }) == set.names.end());
    // Counts the set itself, so 1 means that no other entry has its GUID and setOf's first match
    // is the only one.
    EXPECT_EQ(std::count_if(wellKnownPropertySets().begin(), wellKnownPropertySets().end(),
                            [&](const KnownSet& other) { return other.guid == set.guid; }),
              1);
  }
  // Names as [MS-OXPROPS] gives them.
  const struct {
    GUID set;
    uint16_t lid, type;
  } names[] = {
      {PSETID_Address, 0x8083, PT_UNICODE},        // PidLidEmail1EmailAddress
      {PSETID_Address, 0x8005, PT_UNICODE},        // PidLidFileUnder
      {PSETID_Address, 0x8028, PT_MV_LONG},        // PidLidAddressBookProviderEmailList
      {PSETID_Appointment, 0x820D, PT_SYSTIME},    // PidLidAppointmentStartWhole
      {PSETID_Appointment, 0x8205, PT_LONG},       // PidLidBusyStatus
      {PSETID_Task, 0x8102, PT_DOUBLE},            // PidLidPercentComplete
      {PSETID_Common, 0x8501, PT_LONG},            // PidLidReminderDelta
      {PSETID_Common, 0x8045, PT_BOOLEAN},         // PidLidPromptSendUpdate
      {PSETID_Log, 0x8706, PT_SYSTIME},            // PidLidLogStart
      {PSETID_Sharing, 0x8A01, PT_BINARY},         // PidLidSharingProviderGuid
      {PSETID_Note, 0x8B00, PT_LONG},              // PidLidNoteColor
      {PSETID_Report, 0x8D00, PT_SYSTIME},         // PidLidResendTime
      {PSETID_Remote, 0x8F02, PT_STRING8},         // PidLidRemoteMessageClass
      {PSETID_CalendarAssistant, 0x85CC, PT_BOOLEAN},  // PidLidServerProcessed
  };
  for (const auto& name : names) {
    const KnownSet* set = setOf(name.set);
    ASSERT_NE(set, nullptr) << text(name.set);
    // The end iterator must be ruled out before the type is read through it, hence the assertion
    // that follows.
    const auto found = std::find_if(set->names.begin(), set->names.end(),
                                    [&](const KnownName& known) { return known.lid == name.lid; });
    ASSERT_NE(found, set->names.end()) << std::hex << name.lid;
    EXPECT_EQ(found->type, name.type) << std::hex << name.lid;
  }
}

// Names without values tell nothing: {lid, {}}.
TEST(PropertySets, AGroupIsRecognisedOnlyAsTheOneSetItsValuesFit) {
  // Names with values that fit the set must outnumber those that no table gives. In the first case
  // three fit and one, 0x8027, is unknown, so Address wins; one against one gives none. The two
  // names without values are left out of the count: taken as unknown they would make it three
  // against three.
  const struct {
    const char* name;
    // Each entry is a lid with the types its values were seen with. The type can decide between
    // sets: 0x8045 points to Common as PT_BOOLEAN but to Address as PT_UNICODE. An 8-bit string
    // passes where the table has PT_UNICODE, but one PT_BINARY value beside PT_LONG on 0x8205
    // rules Appointment out, even with two other names that fit.
    std::vector<NumericNameUse> group;
    std::optional<GUID> set;
  } cases[] = {
      {"a contact's names, with a name no table gives and names without values",
       {{0x8083, {PT_UNICODE}}, {0x8005, {PT_UNICODE}}, {0x8080, {PT_UNICODE}}, {0x8027, {PT_MV_LONG}}, {0x8001, {}},
        {0x8002, {}}},
       PSETID_Address},
      {"8-bit strings of an ANSI store", {{0x8083, {PT_STRING8}}, {0x8005, {PT_STRING8, PT_UNICODE}}}, PSETID_Address},
      {"an appointment's start, end and busy status", {{0x820D, {PT_SYSTIME}}, {0x820E, {PT_SYSTIME}}, {0x8205, {PT_LONG}}},
       PSETID_Appointment},
      {"one name, the only one with values", {{0x8706, {PT_SYSTIME}}, {0x8700, {}}}, PSETID_Log},
      {"a name given to two sets, its type telling which", {{0x8045, {PT_BOOLEAN}}, {0x8501, {PT_LONG}}}, PSETID_Common},
      {"the same number as a contact's street", {{0x8045, {PT_UNICODE}}, {0x8083, {PT_UNICODE}}}, PSETID_Address},
      {"a value of another type", {{0x820D, {PT_SYSTIME}}, {0x8205, {PT_UNICODE}}}, std::nullopt},
      {"one value of another type among many", {{0x820D, {PT_SYSTIME}}, {0x820E, {PT_SYSTIME}}, {0x8205, {PT_LONG, PT_BINARY}}},
       std::nullopt},
      {"no name with values", {{0x8083, {}}, {0x8005, {}}}, std::nullopt},
      {"no names", {}, std::nullopt},
      {"only names no table gives", {{0x8027, {PT_MV_LONG}}, {0x8001, {PT_LONG}}}, std::nullopt},
      {"as many names no table gives as names of the set", {{0x8083, {PT_UNICODE}}, {0x8027, {PT_MV_LONG}}}, std::nullopt},
      {"more names no table gives than names of the set",
       {{0x8083, {PT_UNICODE}}, {0x8027, {PT_MV_LONG}}, {0x8001, {PT_LONG}}}, std::nullopt},
      {"names of two sets", {{0x8083, {PT_UNICODE}}, {0x8005, {PT_UNICODE}}, {0x820D, {PT_SYSTIME}}}, std::nullopt},
      {"a contact's names and a name of another set no value tells the type of",
       {{0x8083, {PT_UNICODE}}, {0x8005, {PT_UNICODE}}, {0x8501, {}}}, PSETID_Address},
      {"a document property set: a title and two more strings, numbered as PSETID_Meeting numbers its names",
       {{0x0002, {PT_UNICODE}}, {0x0006, {PT_UNICODE}}, {0x0007, {PT_UNICODE}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(recognisePropertySet(c.group)), text(c.set));
  }
}

TEST(PropertySets, TwoSetsThatFitAlikeGiveNone) {
  // The two GUIDs differ in Data1, the only part that the comparison text shows.
  constexpr GUID kFirst = {0x1A2B3C4D, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  constexpr GUID kSecond = {0x5E6F7A8B, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // Both sets give 0x8100 with the same type, so that name alone cannot separate them; 0x8101 and
  // 0x8102 each belong to just one set.
  constexpr KnownName kFirstNames[] = {{0x8100, PT_LONG}, {0x8101, PT_UNICODE}};
  constexpr KnownName kSecondNames[] = {{0x8100, PT_LONG}, {0x8102, PT_BOOLEAN}};
  const KnownSet sets[] = {{kFirst, kFirstNames}, {kSecond, kSecondNames}};
  const struct {
    const char* name;
    std::vector<NumericNameUse> group;
    // With 0x8100 alone each set has one fitting name, a tie, so none. Adding 0x8101 with a value
    // makes it two to one for kFirst. Adding 0x8102 without a value changes nothing and the tie
    // stays. With 0x8101 and 0x8102 both valued, each set explains one name and lacks the other,
    // so none again.
    std::optional<GUID> set;
  } cases[] = {
      {"only the name both give", {{0x8100, {PT_LONG}}}, std::nullopt},
      {"the name both give and one of the first", {{0x8100, {PT_LONG}}, {0x8101, {PT_UNICODE}}}, kFirst},
      {"the name both give and one of the second, without values", {{0x8100, {PT_LONG}}, {0x8102, {}}}, std::nullopt},
      {"a name of each", {{0x8101, {PT_UNICODE}}, {0x8102, {PT_BOOLEAN}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument takes the place of the built-in table, so the outcome depends on these
    // two sets alone.
    EXPECT_EQ(text(recognisePropertySet(c.group, sets)), text(c.set));
  }
}

}  // namespace
}  // namespace veltra::prop
