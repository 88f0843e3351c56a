/*
 * Finds the GUID of a property set from the numeric names used under it, by testing the names and
 * their value types against constant tables. recognisePropertySet runs fits over the sets and
 * answers when exactly one passes. fits looks a name up through typeIn, first in the candidate set
 * and then in all the sets, and compares types after withUnicodeStrings has folded 8-bit strings
 * into UTF-16. The tables are constant and the functions keep no state, so calls may come in any
 * order, but each table must stay sorted by number.
 */
#include "engine/prop/property_sets.h"

#include <algorithm>

#include "engine/prop/property_constants.h"

namespace veltra::prop {
namespace {

// From [MS-OXPROPS], section 2 (the PidLid properties), in LID order.
constexpr KnownName kAddress[] = {
    {0x8005, PT_UNICODE}, {0x8006, PT_LONG}, {0x8007, PT_MV_LONG}, {0x8010, PT_UNICODE}, {0x8015, PT_BOOLEAN},
    {0x801A, PT_UNICODE}, {0x801B, PT_UNICODE}, {0x801C, PT_UNICODE}, {0x8022, PT_LONG}, {0x8023, PT_LONG},
    {0x8025, PT_BOOLEAN}, {0x8026, PT_MV_LONG}, {0x8028, PT_MV_LONG}, {0x8029, PT_LONG}, {0x802B, PT_UNICODE},
    {0x802C, PT_UNICODE}, {0x802D, PT_UNICODE}, {0x802E, PT_UNICODE}, {0x8040, PT_BINARY}, {0x8041, PT_BINARY},
    {0x8045, PT_UNICODE}, {0x8046, PT_UNICODE}, {0x8047, PT_UNICODE}, {0x8048, PT_UNICODE}, {0x8049, PT_UNICODE},
    {0x804A, PT_UNICODE}, {0x804C, PT_LONG}, {0x804D, PT_BINARY}, {0x804E, PT_BINARY}, {0x804F, PT_UNICODE},
    {0x8050, PT_UNICODE}, {0x8051, PT_UNICODE}, {0x8052, PT_UNICODE}, {0x8053, PT_UNICODE}, {0x8054, PT_MV_BINARY},
    {0x8055, PT_MV_BINARY}, {0x8062, PT_UNICODE}, {0x8064, PT_BINARY}, {0x8080, PT_UNICODE}, {0x8082, PT_UNICODE},
    {0x8083, PT_UNICODE}, {0x8084, PT_UNICODE}, {0x8085, PT_BINARY}, {0x8087, PT_UNICODE}, {0x8090, PT_UNICODE},
    {0x8092, PT_UNICODE}, {0x8093, PT_UNICODE}, {0x8094, PT_UNICODE}, {0x8095, PT_BINARY}, {0x8097, PT_UNICODE},
    {0x80A0, PT_UNICODE}, {0x80A2, PT_UNICODE}, {0x80A3, PT_UNICODE}, {0x80A4, PT_UNICODE}, {0x80A5, PT_BINARY},
    {0x80A7, PT_UNICODE}, {0x80B0, PT_UNICODE}, {0x80B1, PT_BINARY}, {0x80B2, PT_UNICODE}, {0x80B3, PT_UNICODE},
    {0x80B4, PT_UNICODE}, {0x80B5, PT_BINARY}, {0x80B6, PT_BOOLEAN}, {0x80B7, PT_UNICODE}, {0x80C0, PT_UNICODE},
    {0x80C1, PT_BINARY}, {0x80C2, PT_UNICODE}, {0x80C3, PT_UNICODE}, {0x80C4, PT_UNICODE}, {0x80C5, PT_BINARY},
    {0x80C6, PT_BOOLEAN}, {0x80C7, PT_UNICODE}, {0x80D0, PT_UNICODE}, {0x80D1, PT_BINARY}, {0x80D2, PT_UNICODE},
    {0x80D3, PT_UNICODE}, {0x80D4, PT_UNICODE}, {0x80D5, PT_BINARY}, {0x80D6, PT_BOOLEAN}, {0x80D7, PT_UNICODE},
    {0x80D8, PT_UNICODE}, {0x80D9, PT_MV_BINARY}, {0x80DA, PT_UNICODE}, {0x80DB, PT_UNICODE}, {0x80DC, PT_UNICODE},
    {0x80DD, PT_UNICODE}, {0x80DE, PT_SYSTIME}, {0x80DF, PT_SYSTIME}, {0x80E0, PT_BOOLEAN}, {0x80E2, PT_BINARY},
    {0x80E3, PT_MV_UNICODE}, {0x80E5, PT_MV_BINARY}, {0x80E6, PT_LONG}, {0x80E8, PT_CLSID},
};
// No other table has a number in this one's span, 0x8101 to 0x8139. One name from here that
// carries values therefore rules out every other built-in set, because fits rejects a set for a
// name that only another set lists.
constexpr KnownName kTask[] = {
    {0x8101, PT_LONG}, {0x8102, PT_DOUBLE}, {0x8103, PT_BOOLEAN}, {0x8104, PT_SYSTIME}, {0x8105, PT_SYSTIME},
    {0x8107, PT_BOOLEAN}, {0x8108, PT_BOOLEAN}, {0x8109, PT_BOOLEAN}, {0x810F, PT_SYSTIME}, {0x8110, PT_LONG},
    {0x8111, PT_LONG}, {0x8112, PT_LONG}, {0x8113, PT_LONG}, {0x8115, PT_SYSTIME}, {0x8116, PT_BINARY},
    {0x8117, PT_BINARY}, {0x8119, PT_BOOLEAN}, {0x811A, PT_LONG}, {0x811B, PT_BOOLEAN}, {0x811C, PT_BOOLEAN},
    {0x811E, PT_BOOLEAN}, {0x811F, PT_UNICODE}, {0x8120, PT_LONG}, {0x8121, PT_UNICODE}, {0x8122, PT_UNICODE},
    {0x8123, PT_LONG}, {0x8124, PT_BOOLEAN}, {0x8125, PT_UNICODE}, {0x8126, PT_BOOLEAN}, {0x8127, PT_UNICODE},
    {0x8129, PT_LONG}, {0x812A, PT_LONG}, {0x812C, PT_BOOLEAN}, {0x8139, PT_LONG},
};
// A new name goes in at its place by number, not at the end: typeIn searches by halving, and an
// entry out of order can hide itself or its neighbours. A name 0x822D, say, would go between
// 0x822B and 0x822E.
constexpr KnownName kAppointment[] = {
    {0x8200, PT_BOOLEAN}, {0x8201, PT_LONG}, {0x8202, PT_SYSTIME}, {0x8203, PT_LONG}, {0x8204, PT_LONG},
    {0x8205, PT_LONG}, {0x8206, PT_BOOLEAN}, {0x8207, PT_LONG}, {0x8208, PT_UNICODE}, {0x8209, PT_UNICODE},
    {0x820A, PT_BOOLEAN}, {0x820C, PT_MV_BINARY}, {0x820D, PT_SYSTIME}, {0x820E, PT_SYSTIME}, {0x820F, PT_SYSTIME},
    {0x8210, PT_SYSTIME}, {0x8211, PT_SYSTIME}, {0x8212, PT_SYSTIME}, {0x8213, PT_LONG}, {0x8214, PT_LONG},
    {0x8215, PT_BOOLEAN}, {0x8216, PT_BINARY}, {0x8217, PT_LONG}, {0x8218, PT_LONG}, {0x8220, PT_SYSTIME},
    {0x8223, PT_BOOLEAN}, {0x8224, PT_LONG}, {0x8226, PT_SYSTIME}, {0x8228, PT_SYSTIME}, {0x8229, PT_BOOLEAN},
    {0x822B, PT_BOOLEAN}, {0x822E, PT_UNICODE}, {0x822F, PT_BOOLEAN}, {0x8230, PT_UNICODE}, {0x8231, PT_LONG},
    {0x8232, PT_UNICODE}, {0x8233, PT_BINARY}, {0x8234, PT_UNICODE}, {0x8235, PT_SYSTIME}, {0x8236, PT_SYSTIME},
    {0x8237, PT_BINARY}, {0x8238, PT_UNICODE}, {0x823A, PT_BOOLEAN}, {0x823B, PT_UNICODE}, {0x823C, PT_UNICODE},
    {0x8240, PT_BOOLEAN}, {0x8241, PT_LONG}, {0x8242, PT_UNICODE}, {0x8243, PT_UNICODE}, {0x8244, PT_BOOLEAN},
    {0x8245, PT_LONG}, {0x8246, PT_BOOLEAN}, {0x8247, PT_UNICODE}, {0x8248, PT_UNICODE}, {0x8249, PT_UNICODE},
    {0x8250, PT_SYSTIME}, {0x8251, PT_SYSTIME}, {0x8256, PT_LONG}, {0x8257, PT_BOOLEAN}, {0x8259, PT_LONG},
    {0x825A, PT_BOOLEAN}, {0x825D, PT_BINARY}, {0x825E, PT_BINARY}, {0x825F, PT_BINARY}, {0x8260, PT_BINARY},
    {0x8261, PT_BINARY}, {0x827A, PT_BINARY}, {0x827B, PT_BOOLEAN},
};
// 0x8045 is the one number that two tables share, here as PT_BOOLEAN and in kAddress as
// PT_UNICODE. The type decides: a group whose only valued name is 0x8045 comes out as
// PSETID_Common with a Boolean value and as PSETID_Address with a string.
constexpr KnownName kCommon[] = {
    {0x8045, PT_BOOLEAN}, {0x8501, PT_LONG}, {0x8502, PT_SYSTIME}, {0x8503, PT_BOOLEAN}, {0x8504, PT_SYSTIME},
    {0x8505, PT_SYSTIME}, {0x8506, PT_BOOLEAN}, {0x850E, PT_BOOLEAN}, {0x8510, PT_LONG}, {0x8511, PT_LONG},
    {0x8514, PT_BOOLEAN}, {0x8516, PT_SYSTIME}, {0x8517, PT_SYSTIME}, {0x8518, PT_LONG}, {0x8519, PT_BINARY},
    {0x851A, PT_LONG}, {0x851C, PT_BOOLEAN}, {0x851D, PT_LONG}, {0x851E, PT_BOOLEAN}, {0x851F, PT_UNICODE},
    {0x8520, PT_BINARY}, {0x8524, PT_UNICODE}, {0x8530, PT_UNICODE}, {0x8534, PT_UNICODE}, {0x8535, PT_UNICODE},
    {0x8536, PT_UNICODE}, {0x8537, PT_UNICODE}, {0x8538, PT_UNICODE}, {0x8539, PT_MV_UNICODE},
    {0x853A, PT_MV_UNICODE}, {0x8540, PT_BINARY}, {0x8543, PT_MV_LONG}, {0x8544, PT_MV_LONG}, {0x8545, PT_MV_LONG},
    {0x8549, PT_SYSTIME}, {0x8552, PT_LONG}, {0x8554, PT_UNICODE}, {0x8560, PT_SYSTIME}, {0x8570, PT_LONG},
    {0x8578, PT_LONG}, {0x8580, PT_UNICODE}, {0x8581, PT_UNICODE}, {0x8582, PT_BOOLEAN}, {0x8584, PT_BINARY},
    {0x8585, PT_BINARY}, {0x8586, PT_UNICODE}, {0x8593, PT_LONG}, {0x859B, PT_BOOLEAN}, {0x859C, PT_BINARY},
    {0x85A0, PT_SYSTIME}, {0x85A1, PT_UNICODE}, {0x85A4, PT_UNICODE}, {0x85A5, PT_BOOLEAN}, {0x85B1, PT_UNICODE},
    {0x85B5, PT_BOOLEAN}, {0x85B6, PT_UNICODE}, {0x85B7, PT_UNICODE}, {0x85B8, PT_UNICODE}, {0x85B9, PT_LONG},
    {0x85BA, PT_BOOLEAN}, {0x85BD, PT_BINARY}, {0x85BF, PT_SYSTIME}, {0x85C0, PT_LONG}, {0x85C6, PT_BINARY},
    {0x85C7, PT_BINARY}, {0x85C8, PT_SYSTIME}, {0x85C9, PT_LONG}, {0x85CA, PT_SYSTIME}, {0x85CB, PT_LONG},
    {0x85E0, PT_LONG},
};
// A number in a gap, such as 0x8709, is in no table, so it counts against the set without ruling
// it out. Values of the right types under 0x8700 and 0x8706, plus one under 0x8709, make two
// listed to one unlisted, and the set still fits.
constexpr KnownName kLog[] = {
    {0x8700, PT_UNICODE}, {0x8706, PT_SYSTIME}, {0x8707, PT_LONG}, {0x8708, PT_SYSTIME}, {0x870C, PT_LONG},
    {0x870E, PT_BOOLEAN}, {0x870F, PT_BOOLEAN}, {0x8710, PT_BOOLEAN}, {0x8711, PT_BOOLEAN}, {0x8712, PT_UNICODE},
};
constexpr KnownName kSharing[] = {
    {0x8A00, PT_LONG}, {0x8A01, PT_BINARY}, {0x8A02, PT_UNICODE}, {0x8A03, PT_UNICODE}, {0x8A04, PT_UNICODE},
    {0x8A05, PT_UNICODE}, {0x8A06, PT_UNICODE}, {0x8A07, PT_UNICODE}, {0x8A08, PT_UNICODE}, {0x8A09, PT_BINARY},
    {0x8A0A, PT_LONG}, {0x8A0B, PT_UNICODE}, {0x8A0C, PT_UNICODE}, {0x8A0D, PT_UNICODE}, {0x8A0E, PT_UNICODE},
    {0x8A0F, PT_UNICODE}, {0x8A10, PT_UNICODE}, {0x8A13, PT_BINARY}, {0x8A14, PT_UNICODE}, {0x8A15, PT_BINARY},
    {0x8A17, PT_LONG}, {0x8A18, PT_LONG}, {0x8A19, PT_LONG}, {0x8A1A, PT_LONG}, {0x8A1B, PT_LONG},
    {0x8A1C, PT_BINARY}, {0x8A1D, PT_UNICODE}, {0x8A1E, PT_UNICODE}, {0x8A1F, PT_SYSTIME}, {0x8A21, PT_UNICODE},
    {0x8A22, PT_SYSTIME}, {0x8A23, PT_SYSTIME}, {0x8A24, PT_UNICODE}, {0x8A25, PT_SYSTIME}, {0x8A26, PT_SYSTIME},
    {0x8A27, PT_LONG}, {0x8A28, PT_SYSTIME}, {0x8A29, PT_BINARY}, {0x8A2A, PT_LONG}, {0x8A2B, PT_LONG},
    {0x8A2C, PT_LONG}, {0x8A2D, PT_BINARY}, {0x8A2E, PT_BINARY}, {0x8A2F, PT_UNICODE}, {0x8A40, PT_SYSTIME},
    {0x8A41, PT_SYSTIME}, {0x8A42, PT_LONG}, {0x8A43, PT_BINARY}, {0x8A44, PT_SYSTIME}, {0x8A45, PT_SYSTIME},
    {0x8A46, PT_LONG}, {0x8A47, PT_LONG}, {0x8A48, PT_UNICODE}, {0x8A49, PT_UNICODE}, {0x8A4B, PT_LONG},
    {0x8A4C, PT_LONG}, {0x8A4D, PT_UNICODE}, {0x8A4E, PT_LONG}, {0x8A4F, PT_LONG}, {0x8A51, PT_UNICODE},
    {0x8A55, PT_SYSTIME}, {0x8A56, PT_LONG}, {0x8A5B, PT_UNICODE}, {0x8A5C, PT_BINARY}, {0x8A60, PT_LONG},
};
constexpr KnownName kPostRss[] = {
    {0x8900, PT_UNICODE}, {0x8901, PT_UNICODE}, {0x8902, PT_LONG}, {0x8903, PT_UNICODE}, {0x8904, PT_UNICODE},
    {0x8905, PT_UNICODE}, {0x8906, PT_UNICODE},
};
constexpr KnownName kNote[] = {
    {0x8B00, PT_LONG}, {0x8B02, PT_LONG}, {0x8B03, PT_LONG}, {0x8B04, PT_LONG}, {0x8B05, PT_LONG},
};
// With one name in the table, a single unlisted name that carries values is enough to fail the
// set, since 1 is not more than 1.
constexpr KnownName kReport[] = {
    {0x8D00, PT_SYSTIME},
};
// The only table with PT_STRING8 entries. They match UTF-16 values too, because fits converts the
// table's type as well as the carried one.
constexpr KnownName kRemote[] = {
    {0x8F01, PT_BINARY}, {0x8F02, PT_STRING8}, {0x8F03, PT_STRING8}, {0x8F04, PT_LONG}, {0x8F05, PT_LONG},
    {0x8F06, PT_BINARY}, {0x8F07, PT_BOOLEAN},
};
// These two numbers fall inside the span of kCommon, which leaves them out. A group with values
// under both 0x8502 and 0x85CC gets no set: each of the two tables misses a name that the other
// lists.
constexpr KnownName kCalendarAssistant[] = {
    {0x85CC, PT_BOOLEAN}, {0x85CD, PT_LONG},
};

// A table takes part only through its entry here. The order has no effect on the result, but a new
// entry can change the answer for other sets: its names stop being merely unlisted there and begin
// to reject them.
constexpr KnownSet kSets[] = {
    {PSETID_Address, kAddress},
    {PSETID_Task, kTask},
    {PSETID_Appointment, kAppointment},
    {PSETID_Common, kCommon},
    {PSETID_Log, kLog},
    {PSETID_Sharing, kSharing},
    {PSETID_PostRss, kPostRss},
    {PSETID_Note, kNote},
    {PSETID_Report, kReport},
    {PSETID_Remote, kRemote},
    {PSETID_CalendarAssistant, kCalendarAssistant},
};

// 0 when the set gives no such name.
uint16_t typeIn(const KnownSet& set, ULONG lid) {
  // Finds the first entry not below `lid`, which is the wanted one or proof that there is none.
  // The comparison is made in 32 bits, so a `lid` above 0xFFFF runs to the end and is not cut down
  // to a false match.
  const auto found = std::lower_bound(set.names.begin(), set.names.end(), lid,
                                      [](const KnownName& name, ULONG sought) { return name.lid < sought; });
  // 0 can stand for "not listed" because no table entry has the type PT_UNSPECIFIED, which is 0. A
  // new entry must keep to that.
  return found != set.names.end() && found->lid == lid ? found->type : 0;
}

// The multi-value flag is set aside for the test and put back after it, so PT_MV_STRING8 (0x101E)
// becomes PT_MV_UNICODE (0x101F) and a single string never equals an array of strings.
uint16_t withUnicodeStrings(uint16_t type) {
  if ((type & ~MV_FLAG) == PT_STRING8) return static_cast<uint16_t>((type & MV_FLAG) | PT_UNICODE);
  return type;
}

// `sets` must be the whole collection under consideration, not just the candidate: it decides
// whether a name missing from `set` is unknown everywhere or belongs to a rival.
bool fits(const KnownSet& set, const std::vector<NumericNameUse>& group, std::span<const KnownSet> sets) {
  size_t listed = 0, unlisted = 0;
  for (const NumericNameUse& use : group) {
    if (use.types.empty()) continue;
    if (const uint16_t type = typeIn(set, use.lid)) {
      const auto other = [&](uint16_t carried) { return withUnicodeStrings(carried) != withUnicodeStrings(type); };
      // One value of another type is enough to reject the set, even if the remaining values under
      // the name agree.
      if (std::any_of(use.types.begin(), use.types.end(), other)) return false;
      ++listed;
    } else {
      const auto lists = [&](const KnownSet& known) { return typeIn(known, use.lid) != 0; };
      if (std::any_of(sets.begin(), sets.end(), lists)) return false;
      ++unlisted;
    }
  }
  // The strict comparison also turns away an empty group and one whose names carry no values,
  // where both counts are 0.
  return listed > unlisted;
}

}  // namespace

// The span views static data, so callers may keep it for as long as the program runs.
std::span<const KnownSet> wellKnownPropertySets() { return kSets; }

std::optional<GUID> recognisePropertySet(const std::vector<NumericNameUse>& group, std::span<const KnownSet> sets) {
  std::optional<GUID> found;
  for (const KnownSet& set : sets) {
    if (!fits(set, group, sets)) continue;
    // A second fit ends the search, as a further set could not make the answer unique again. With
    // the built-in tables this does not happen: a second set would have to list the same names,
    // and the only shared number, 0x8045, has different types.
    if (found) return std::nullopt;
    found = set.guid;
  }
  return found;
}

}  // namespace veltra::prop
