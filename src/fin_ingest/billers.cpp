/*
 * Finds which well-known biller a document names, by looking for fixed phrases in its text. Phrase
 * arrays and the table rows that point at them are compile-time constants, so a search reads
 * shared data and changes none of it. find_biller lowers the text once, asks whole_word_position
 * where each phrase first stands between non-alphanumeric neighbours, and keeps the row with the
 * best position and length. The two character helpers let that boundary test see whole UTF-8
 * characters instead of single bytes.
 */
#include "fin_ingest/billers.h"

#include <array>
#include <optional>
#include <string>

#include "fin_core/text.h"

namespace fin_ingest::billers {
namespace {

using K = BillerKind;
// Each row's phrases: its lower-cased name unless it is known by other words, then the domain of
// its web site for the rows that have one.
constexpr std::array<std::string_view, 3> kP0 = {"jpmorgan chase", "chase bank", "chase.com"};
// The declared size must equal the number of strings. A size too large would leave an empty phrase
// at the end, and whole_word_position moves on by the phrase length, so it could stand still on
// that one. The domain is a phrase of its own because it is spelled without the spaces of the
// name, and the search compares bytes as they stand.
constexpr std::array<std::string_view, 2> kP1 = {"bank of america", "bankofamerica.com"};
constexpr std::array<std::string_view, 2> kP2 = {"wells fargo", "wellsfargo.com"};
constexpr std::array<std::string_view, 3> kP3 = {"citibank", "citicards", "citi.com"};
constexpr std::array<std::string_view, 2> kP4 = {"capital one", "capitalone.com"};
constexpr std::array<std::string_view, 2> kP5 = {"american express", "americanexpress.com"};
// The bare first word is an everyday verb and is no phrase here, so prose that merely uses it does
// not name this row. One of the two-word forms or the domain has to appear.
constexpr std::array<std::string_view, 4> kP6 = {"discover bank", "discover card", "discover it",
                                                 "discover.com"};
// Punctuation is compared as written, so the dotted and the undotted spelling are two phrases.
constexpr std::array<std::string_view, 3> kP7 = {"u.s. bank", "us bank", "usbank.com"};
constexpr std::array<std::string_view, 2> kP8 = {"pnc bank", "pnc.com"};
constexpr std::array<std::string_view, 2> kP9 = {"truist", "truist.com"};
constexpr std::array<std::string_view, 2> kP10 = {"td bank", "td.com"};
constexpr std::array<std::string_view, 2> kP11 = {"ally bank", "ally.com"};
constexpr std::array<std::string_view, 2> kP12 = {"marcus by goldman", "marcus.com"};
constexpr std::array<std::string_view, 2> kP13 = {"synchrony", "synchrony.com"};
constexpr std::array<std::string_view, 1> kP14 = {"barclays"};
constexpr std::array<std::string_view, 2> kP15 = {"citizens bank", "citizensbank.com"};
constexpr std::array<std::string_view, 1> kP16 = {"fifth third"};
constexpr std::array<std::string_view, 2> kP17 = {"keybank", "key.com"};
constexpr std::array<std::string_view, 2> kP18 = {"regions bank", "regions.com"};
constexpr std::array<std::string_view, 2> kP19 = {"huntington national", "huntington.com"};
constexpr std::array<std::string_view, 1> kP20 = {"m&t bank"};
constexpr std::array<std::string_view, 1> kP21 = {"bmo harris"};
constexpr std::array<std::string_view, 2> kP22 = {"navy federal", "navyfederal.org"};
constexpr std::array<std::string_view, 2> kP23 = {"usaa", "usaa.com"};
// The abbreviation and the written-out name share no text, so both are listed and lead to the same
// row.
constexpr std::array<std::string_view, 3> kP24 = {"becu", "boeing employees credit union",
                                                  "becu.org"};
constexpr std::array<std::string_view, 2> kP25 = {"sofi bank", "sofi.com"};
// The domain is the one phrase of this row: the bare name in a text finds nothing.
constexpr std::array<std::string_view, 1> kP26 = {"chime.com"};
// The second phrase can follow directly on the words of kP12, sharing one of them. If a text opens
// with kP12's phrase and runs on into this one, kP12 stands at byte 0 and this at byte 10, so the
// earlier start gives the kP12 row.
constexpr std::array<std::string_view, 2> kP27 = {"apple card", "goldman sachs bank usa"};
constexpr std::array<std::string_view, 1> kP28 = {"bilt"};
constexpr std::array<std::string_view, 3> kP29 = {"fidelity investments", "fidelity brokerage",
                                                  "fidelity.com"};
constexpr std::array<std::string_view, 2> kP30 = {"charles schwab", "schwab.com"};
constexpr std::array<std::string_view, 2> kP31 = {"vanguard", "vanguard.com"};
// With and without the asterisk, since the search does not skip punctuation.
constexpr std::array<std::string_view, 2> kP32 = {"e*trade", "etrade"};
constexpr std::array<std::string_view, 2> kP33 = {"merrill lynch", "merrill edge"};
constexpr std::array<std::string_view, 1> kP34 = {"morgan stanley"};
constexpr std::array<std::string_view, 2> kP35 = {"robinhood", "robinhood.com"};
constexpr std::array<std::string_view, 1> kP36 = {"interactive brokers"};
constexpr std::array<std::string_view, 1> kP37 = {"tiaa"};
constexpr std::array<std::string_view, 1> kP38 = {"empower retirement"};
constexpr std::array<std::string_view, 1> kP39 = {"t. rowe price"};
constexpr std::array<std::string_view, 1> kP40 = {"edward jones"};
constexpr std::array<std::string_view, 1> kP41 = {"betterment"};
constexpr std::array<std::string_view, 1> kP42 = {"wealthfront"};
constexpr std::array<std::string_view, 2> kP43 = {"rocket mortgage", "rocketmortgage.com"};
constexpr std::array<std::string_view, 2> kP44 = {"mr. cooper", "mrcooper.com"};
constexpr std::array<std::string_view, 2> kP45 = {"navient", "navient.com"};
constexpr std::array<std::string_view, 2> kP46 = {"nelnet", "nelnet.com"};
constexpr std::array<std::string_view, 2> kP47 = {"mohela", "mohela.com"};
constexpr std::array<std::string_view, 2> kP48 = {"puget sound energy", "pse.com"};
constexpr std::array<std::string_view, 1> kP49 = {"seattle city light"};
constexpr std::array<std::string_view, 1> kP50 = {"seattle public utilities"};
constexpr std::array<std::string_view, 3> kP51 = {"pacific gas and electric", "pg&e", "pge.com"};
constexpr std::array<std::string_view, 2> kP52 = {"southern california edison", "sce.com"};
// Ends before the last words of the full name, so a text that joins them with "&" and one that
// writes "and" both match: the space after the phrase is an open boundary.
constexpr std::array<std::string_view, 2> kP53 = {"san diego gas", "sdge.com"};
constexpr std::array<std::string_view, 2> kP54 = {"southern california gas", "socalgas"};
constexpr std::array<std::string_view, 3> kP55 = {"con edison", "consolidated edison", "coned.com"};
// The domain has a hyphen where the name has a space, so neither phrase can be found inside the
// other.
constexpr std::array<std::string_view, 2> kP56 = {"duke energy", "duke-energy.com"};
constexpr std::array<std::string_view, 1> kP57 = {"dominion energy"};
// Both ways of writing the joining word are listed, because the words after it belong to the
// phrase too.
constexpr std::array<std::string_view, 3> kP58 = {"florida power & light",
                                                  "florida power and light", "fpl.com"};
constexpr std::array<std::string_view, 1> kP59 = {"georgia power"};
constexpr std::array<std::string_view, 2> kP60 = {"xcel energy", "xcelenergy.com"};
// The table displays a short form for this row, but the text must hold the full name. The short
// form alone is not searched for.
constexpr std::array<std::string_view, 1> kP61 = {"commonwealth edison"};
constexpr std::array<std::string_view, 1> kP62 = {"peco energy"};
constexpr std::array<std::string_view, 1> kP63 = {"national grid"};
constexpr std::array<std::string_view, 1> kP64 = {"eversource"};
constexpr std::array<std::string_view, 1> kP65 = {"portland general electric"};
constexpr std::array<std::string_view, 1> kP66 = {"pacific power"};
constexpr std::array<std::string_view, 1> kP67 = {"avista"};
constexpr std::array<std::string_view, 1> kP68 = {"arizona public service"};
constexpr std::array<std::string_view, 1> kP69 = {"dte energy"};
constexpr std::array<std::string_view, 1> kP70 = {"consumers energy"};
constexpr std::array<std::string_view, 1> kP71 = {"ameren"};
constexpr std::array<std::string_view, 1> kP72 = {"entergy"};
constexpr std::array<std::string_view, 1> kP73 = {"centerpoint energy"};
constexpr std::array<std::string_view, 1> kP74 = {"american water"};
constexpr std::array<std::string_view, 1> kP75 = {"waste management"};
constexpr std::array<std::string_view, 1> kP76 = {"republic services"};
constexpr std::array<std::string_view, 2> kP77 = {"verizon", "verizon.com"};
constexpr std::array<std::string_view, 2> kP78 = {"at&t", "att.com"};
constexpr std::array<std::string_view, 2> kP79 = {"t-mobile", "t-mobile.com"};
// Two different names for one biller: whichever stands in the text, the caller gets the same row
// and display name.
constexpr std::array<std::string_view, 3> kP80 = {"xfinity", "comcast", "xfinity.com"};
constexpr std::array<std::string_view, 3> kP81 = {"charter communications", "spectrum internet",
                                                  "spectrum.com"};
constexpr std::array<std::string_view, 1> kP82 = {"cox communications"};
constexpr std::array<std::string_view, 2> kP83 = {"optimum", "altice"};
constexpr std::array<std::string_view, 2> kP84 = {"centurylink", "lumen technologies"};
constexpr std::array<std::string_view, 1> kP85 = {"frontier communications"};
constexpr std::array<std::string_view, 1> kP86 = {"ziply"};
constexpr std::array<std::string_view, 1> kP87 = {"google fiber"};
constexpr std::array<std::string_view, 1> kP88 = {"mint mobile"};
// The bare name is an everyday adjective and is not matched. The domain has to appear.
constexpr std::array<std::string_view, 1> kP89 = {"visible.com"};
constexpr std::array<std::string_view, 1> kP90 = {"directv"};
constexpr std::array<std::string_view, 1> kP91 = {"dish network"};
constexpr std::array<std::string_view, 2> kP92 = {"state farm", "statefarm.com"};
constexpr std::array<std::string_view, 2> kP93 = {"geico", "geico.com"};
// Here too the bare first word is an ordinary adjective, so it counts just in company with a
// second word or as part of the domain.
constexpr std::array<std::string_view, 3> kP94 = {"progressive casualty", "progressive insurance",
                                                  "progressive.com"};
constexpr std::array<std::string_view, 1> kP95 = {"allstate"};
constexpr std::array<std::string_view, 1> kP96 = {"liberty mutual"};
constexpr std::array<std::string_view, 1> kP97 = {"farmers insurance"};
// The first word alone is a common adverb, and the second word keeps texts that merely use it from
// matching.
constexpr std::array<std::string_view, 1> kP98 = {"nationwide mutual"};
constexpr std::array<std::string_view, 1> kP99 = {"travelers insurance"};
constexpr std::array<std::string_view, 2> kP100 = {"american family insurance", "amfam"};
constexpr std::array<std::string_view, 1> kP101 = {"pemco"};
constexpr std::array<std::string_view, 1> kP102 = {"kaiser permanente"};
constexpr std::array<std::string_view, 2> kP103 = {"unitedhealthcare", "united healthcare"};
// These words may follow the name of a regional insurer that has its own row. In the display name
// of row 105 the phrase kP105 stands at byte 0 and this one at byte 8, so the search returns row
// 105, not this general one.
constexpr std::array<std::string_view, 2> kP104 = {"blue cross", "bcbs"};
constexpr std::array<std::string_view, 1> kP105 = {"premera"};
constexpr std::array<std::string_view, 1> kP106 = {"regence"};
constexpr std::array<std::string_view, 1> kP107 = {"aetna"};
constexpr std::array<std::string_view, 1> kP108 = {"cigna"};
constexpr std::array<std::string_view, 1> kP109 = {"humana"};
// The whole three-word phrase is required, so a text that just mentions the programme does not
// count as its bill.
constexpr std::array<std::string_view, 1> kP110 = {"medicare premium bill"};

// Row n points at kPn, so a new biller needs its phrase array, its row and a larger count here.
// The phrases are spans over those arrays, which have static storage, so they stay valid for the
// whole run. The kind is one broad group per row: television providers are filed under Internet,
// and water and waste companies under Utility, since BillerKind has no kinds of their own for
// them.
constexpr std::array<Biller, 111> kBillers = {{
    {"Chase", kP0, K::Bank},
    {"Bank of America", kP1, K::Bank},
    {"Wells Fargo", kP2, K::Bank},
    {"Citibank", kP3, K::Bank},
    {"Capital One", kP4, K::Card},
    {"American Express", kP5, K::Card},
    {"Discover", kP6, K::Card},
    {"U.S. Bank", kP7, K::Bank},
    {"PNC Bank", kP8, K::Bank},
    {"Truist", kP9, K::Bank},
    {"TD Bank", kP10, K::Bank},
    {"Ally Bank", kP11, K::Bank},
    {"Marcus by Goldman Sachs", kP12, K::Bank},
    {"Synchrony Bank", kP13, K::Card},
    {"Barclays", kP14, K::Card},
    {"Citizens Bank", kP15, K::Bank},
    {"Fifth Third Bank", kP16, K::Bank},
    {"KeyBank", kP17, K::Bank},
    {"Regions Bank", kP18, K::Bank},
    {"Huntington Bank", kP19, K::Bank},
    {"M&T Bank", kP20, K::Bank},
    {"BMO", kP21, K::Bank},
    {"Navy Federal Credit Union", kP22, K::Bank},
    {"USAA", kP23, K::Bank},
    {"BECU", kP24, K::Bank},
    {"SoFi", kP25, K::Bank},
    {"Chime", kP26, K::Bank},
    {"Apple Card", kP27, K::Card},
    {"Bilt", kP28, K::Card},
    {"Fidelity Investments", kP29, K::Brokerage},
    {"Charles Schwab", kP30, K::Brokerage},
    {"Vanguard", kP31, K::Brokerage},
    {"E*TRADE", kP32, K::Brokerage},
    {"Merrill", kP33, K::Brokerage},
    {"Morgan Stanley", kP34, K::Brokerage},
    {"Robinhood", kP35, K::Brokerage},
    {"Interactive Brokers", kP36, K::Brokerage},
    {"TIAA", kP37, K::Brokerage},
    {"Empower", kP38, K::Brokerage},
    {"T. Rowe Price", kP39, K::Brokerage},
    {"Edward Jones", kP40, K::Brokerage},
    {"Betterment", kP41, K::Brokerage},
    {"Wealthfront", kP42, K::Brokerage},
    {"Rocket Mortgage", kP43, K::Loan},
    {"Mr. Cooper", kP44, K::Loan},
    {"Navient", kP45, K::Loan},
    {"Nelnet", kP46, K::Loan},
    {"MOHELA", kP47, K::Loan},
    {"Puget Sound Energy", kP48, K::Utility},
    {"Seattle City Light", kP49, K::Utility},
    {"Seattle Public Utilities", kP50, K::Utility},
    {"Pacific Gas and Electric", kP51, K::Utility},
    {"Southern California Edison", kP52, K::Utility},
    {"San Diego Gas & Electric", kP53, K::Utility},
    {"SoCalGas", kP54, K::Utility},
    {"Con Edison", kP55, K::Utility},
    {"Duke Energy", kP56, K::Utility},
    {"Dominion Energy", kP57, K::Utility},
    {"Florida Power & Light", kP58, K::Utility},
    {"Georgia Power", kP59, K::Utility},
    {"Xcel Energy", kP60, K::Utility},
    {"ComEd", kP61, K::Utility},
    {"PECO", kP62, K::Utility},
    {"National Grid", kP63, K::Utility},
    {"Eversource", kP64, K::Utility},
    {"Portland General Electric", kP65, K::Utility},
    {"Pacific Power", kP66, K::Utility},
    {"Avista", kP67, K::Utility},
    {"Arizona Public Service", kP68, K::Utility},
    {"DTE Energy", kP69, K::Utility},
    {"Consumers Energy", kP70, K::Utility},
    {"Ameren", kP71, K::Utility},
    {"Entergy", kP72, K::Utility},
    {"CenterPoint Energy", kP73, K::Utility},
    {"American Water", kP74, K::Utility},
    {"Waste Management", kP75, K::Utility},
    {"Republic Services", kP76, K::Utility},
    {"Verizon", kP77, K::Phone},
    {"AT&T", kP78, K::Phone},
    {"T-Mobile", kP79, K::Phone},
    {"Xfinity", kP80, K::Internet},
    {"Spectrum", kP81, K::Internet},
    {"Cox Communications", kP82, K::Internet},
    {"Optimum", kP83, K::Internet},
    {"CenturyLink", kP84, K::Internet},
    {"Frontier Communications", kP85, K::Internet},
    {"Ziply Fiber", kP86, K::Internet},
    {"Google Fiber", kP87, K::Internet},
    {"Mint Mobile", kP88, K::Phone},
    {"Visible", kP89, K::Phone},
    {"DIRECTV", kP90, K::Internet},
    {"DISH Network", kP91, K::Internet},
    {"State Farm", kP92, K::Insurance},
    {"GEICO", kP93, K::Insurance},
    {"Progressive", kP94, K::Insurance},
    {"Allstate", kP95, K::Insurance},
    {"Liberty Mutual", kP96, K::Insurance},
    {"Farmers Insurance", kP97, K::Insurance},
    {"Nationwide", kP98, K::Insurance},
    {"Travelers", kP99, K::Insurance},
    {"American Family Insurance", kP100, K::Insurance},
    {"PEMCO", kP101, K::Insurance},
    {"Kaiser Permanente", kP102, K::Insurance},
    {"UnitedHealthcare", kP103, K::Insurance},
    {"Blue Cross Blue Shield", kP104, K::Insurance},
    {"Premera Blue Cross", kP105, K::Insurance},
    {"Regence", kP106, K::Insurance},
    {"Aetna", kP107, K::Insurance},
    {"Cigna", kP108, K::Insurance},
    {"Humana", kP109, K::Insurance},
    {"Medicare", kP110, K::Insurance},
}};

// The character that ends just before byte `at`, or the one that starts there.
char32_t char_before(std::string_view text, std::size_t at) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) until it reaches a byte that begins a
  // character. For "é", bytes C3 A9, it passes A9 and stops at C3, so the whole letter is decoded.
  // Testing the single byte A9 would not show that a letter stands before the phrase. The caller
  // handles `at` 0 itself, as nothing comes before it.
  std::size_t start = at;
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  const auto decoded = fin_core::text::decode_utf8(text.substr(start, at - start));
  // A space stands in when nothing could be decoded, so the boundary counts as open.
  return decoded.empty() ? U' ' : decoded.back();
}

// The forward counterpart of char_before. It needs `at` to be inside the text, which the caller
// makes sure of by testing for the end first, and then takes in the continuation bytes that
// follow.
char32_t char_at(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  const auto decoded = fin_core::text::decode_utf8(text.substr(at, end - at));
  return decoded.empty() ? U' ' : decoded.front();
}

// The first occurrence standing as a whole word, searching on past those that do not.
std::optional<std::size_t> whole_word_position(std::string_view lowered, std::string_view phrase) {
  // Looking for "acme" in "pacmen acme", the first hit is at 1 with "p" before it, so it is
  // refused and the search resumes at 5. The next hit, at 7, has a space before it and the end of
  // the text after it, so 7 is returned.
  std::size_t from = 0;
  while (true) {
    const auto at = lowered.find(phrase, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = at + phrase.size();
    // The start and the end of the text count as open boundaries. Testing them first also keeps
    // both helpers from being called where there is no character to read.
    const bool open_before = at == 0 || !fin_core::text::is_alphanumeric(char_before(lowered, at));
    const bool open_after =
        end >= lowered.size() || !fin_core::text::is_alphanumeric(char_at(lowered, end));
    if (open_before && open_after) return at;
    // Resuming after the refused hit moves forward by the phrase length, so the loop ends only
    // because phrases are not empty.
    from = end;
  }
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it the name
// would be local to this unit. constinit has it set at compile time, so static initialisers
// elsewhere can already use it.
constinit const std::span<const Biller> BILLERS{kBillers};

const Biller* find_biller(std::string_view text) {
  // The phrases are stored in lower case, so lowering the text once makes the search ignore case.
  // Positions are offsets into this lowered copy, not into the caller's text, and serve just for
  // comparing hits with one another.
  const std::string lowered = fin_core::text::to_lower(text);
  const Biller* best = nullptr;
  std::size_t best_at = 0;
  std::size_t best_length = 0;
  // There is no early exit: a later row may have a phrase standing nearer the start of the text.
  // Each call therefore tries all phrases of all rows.
  for (const Biller& row : kBillers) {
    for (std::string_view phrase : row.phrases) {
      const auto at = whole_word_position(lowered, phrase);
      if (!at) continue;
      // Earlier wins, then longer; an equal one keeps the row met first.
      if (best == nullptr || *at < best_at || (*at == best_at && phrase.size() > best_length)) {
        // Position, length and row change together, since the next comparison reads them as one
        // hit. Two phrases of equal length at one position are the same text, so that last tie can
        // arise only from a phrase listed more than once.
        best = &row;
        best_at = *at;
        best_length = phrase.size();
      }
    }
  }
  // Points into the static table, so the caller owns nothing and may keep the pointer. It is null
  // when no phrase stood as a whole word.
  return best;
}

}  // namespace fin_ingest::billers
