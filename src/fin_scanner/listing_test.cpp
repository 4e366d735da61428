/*
 * Checks the listing and routing logic with fake listers and routes, so the tables need neither a
 * device nor a network. The list cases feed fixed scanners through listed and compare the names
 * and connections in order. The dispatch cases record which route ran and what remainder it was
 * given. Only the last check goes through the real routes.
 */
#include "fin_scanner/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fin_scanner {
namespace {

using Names = std::vector<std::string>;

Scanner attached(std::string name, std::string id = "") {
  // The id is worked out before name is moved, as a braced list is evaluated left to right.
  // Without an id, "HP" gets "wia:HP".
  return {id.empty() ? "wia:" + name : id, std::move(name), "This computer", false, false, true};
}
Scanner network(std::string name, std::string id = "") {
  return {id.empty() ? "escl:http://" + name : id, std::move(name), "Network", true, false, true};
}

std::vector<Scanner> listed(std::expected<std::vector<Scanner>, ScanError> devices,
                            std::vector<Scanner> found) {
  // Starts at 0, so the check on 3000 below fails both when the timeout is changed on the way and
  // when the discoverer is not called.
  std::uint64_t asked = 0;
  auto list = list_scanners(
      3000, [&] { return devices; },
      [&](std::uint64_t timeout) {
        asked = timeout;
        return found;
      });
  EXPECT_EQ(asked, 3000u);
  return list;
}

// "name (connection)" of each scanner listed.
Names shown(const std::vector<Scanner>& list) {
  Names out;
  // The connection tells apart two scanners of equal name, as in the HP case.
  for (const Scanner& s : list) out.push_back(s.name + " (" + s.connection + ")");
  return out;
}

TEST(Listing, AttachedThenNetworkSortedByLowerCasedName) {
  const struct {
    const char* what;
    std::vector<Scanner> devices;
    std::vector<Scanner> found;
    Names shown;
  } cases[] = {
      {"one base URL twice: the first found",
       {},
       {network("Office", "escl:http://10.0.0.5/eSCL"),
        network("Den", "escl:http://10.0.0.5/eSCL")},
       {"Office (Network)"}},
      {"Alpha first",
       {},
       {network("beta"), network("Alpha"), network("alpha")},
       {"Alpha (Network)", "alpha (Network)", "beta (Network)"}},
      {"alpha first",
       {},
       {network("alpha"), network("beta"), network("Alpha")},
       {"alpha (Network)", "Alpha (Network)", "beta (Network)"}},
      {"an accented capital by its lower-case form, after z",
       {},
       {network("\xc3\x89mile"), network("zeta"), network("eve")},
       {"eve (Network)", "zeta (Network)", "\xc3\x89mile (Network)"}},
      {"a prefix first",
       {},
       {network("Office 2"), network("office")},
       {"office (Network)", "Office 2 (Network)"}},
      {"attached before network on equal names",
       {attached("HP")},
       {network("HP"), network("Canon")},
       {"Canon (Network)", "HP (This computer)", "HP (Network)"}},
      {"a network scanner repeating an attached id is left out",
       {attached("Same", "escl:http://x")},
       {network("Other", "escl:http://x")},
       {"Same (This computer)"}},
      {"nothing anywhere", {}, {}, {}},
  };
  // In the accented case lower-casing turns the bytes C3 89 into C3 A9, and C3 is above 'z' (7A),
  // so that name comes last. "Alpha" and "alpha" share one key, so their input order decides.
  for (const auto& c : cases) EXPECT_EQ(shown(listed(c.devices, c.found)), c.shown) << c.what;

  // A failed attached listing leaves only the network scanners.
  EXPECT_EQ(shown(listed(std::unexpected(ScanError::other("no scanimage")), {network("Den")})),
            Names{"Den (Network)"});
}

// Hands out routes that log their label and the remainder in calls. The routes capture this, so
// the object must stay in place while they are used.
struct Routed {
  std::vector<std::string> calls;
  ScanRoute route(std::string which) {
    return [this, which](std::string_view rest, const Scanner&,
                         const ScanOptions&) -> std::expected<ScannedPages, ScanError> {
      calls.push_back(which + " [" + std::string(rest) + "]");
      return ScannedPages{{"page"}, std::nullopt};
    };
  }
};

TEST(Dispatch, ThePrefixChoosesTheRoute) {
  const struct {
    const char* id;
    std::optional<std::string> call;  // none: UnknownScanner, nothing called
  } cases[] = {
      {"escl:http://10.0.0.5/eSCL", "escl [http://10.0.0.5/eSCL]"},
      {"escl:", "escl []"},
      {"wia:test:0", "wia [test:0]"},
      {"wia:", "wia []"},
      {"ESCL:x", std::nullopt},
      {"Wia:x", std::nullopt},
      {"wi", std::nullopt},
      {"usb:x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh log for each row keeps the calls of one id out of the next check.
    Routed routed;
    const auto result = scan({c.id, "S", "Network", false, false, true}, {}, routed.route("escl"),
                             routed.route("wia"));
    if (c.call) {
      EXPECT_TRUE(result) << c.id;
      // Comparing the whole log shows that the expected route ran once and the other did not.
      EXPECT_EQ(routed.calls, std::vector<std::string>{*c.call}) << c.id;
    } else {
      // Has to stop the test on success, because error() may not be read from a result that holds
      // a value.
      ASSERT_FALSE(result) << c.id;
      EXPECT_EQ(result.error().kind, ScanError::Kind::UnknownScanner) << c.id;
      EXPECT_TRUE(routed.calls.empty()) << c.id;
    }
  }
  // The real routes: an empty base URL is no address the eSCL client will try.
  const auto empty_base = scan({"escl:", "S", "Network", false, false, true}, {});
  ASSERT_FALSE(empty_base);
  EXPECT_EQ(empty_base.error().kind, ScanError::Kind::Offline);
}

}  // namespace
}  // namespace fin_scanner
