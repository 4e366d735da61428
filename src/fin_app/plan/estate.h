#pragma once

// The records of the estate pages: the estate report with its settlement, the first death of a
// couple and the household's children as the report shows them, and the estate documents with
// the will plans (the setting "estate_documents"). The household's estate wishes are its
// EstateRow. The records' JSON forms are declared here, those of the settlement too; include
// this only where they are written or read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fin_app/household/household_json.h"
#include "fin_json/record.h"
#include "fin_plan/estate_report.h"

namespace fin_plan::estate_report {

inline auto json_record(fin_json::Tag<EstateLink>) {
  using namespace fin_json::fields;
  return fin_json::record<EstateLink>("EstateLink", required("from", &EstateLink::from),
                                      required("to", &EstateLink::to),
                                      required("cents", &EstateLink::cents));
}

inline auto json_record(fin_json::Tag<HeirShare>) {
  using namespace fin_json::fields;
  using H = HeirShare;
  return fin_json::record<H>(
      "HeirShare", required("name", &H::name), required("shareBp", &H::share_bp),
      required("inheritedCents", &H::inherited_cents),
      required("inheritanceTaxCents", &H::inheritance_tax_cents),
      required("incomeTaxCents", &H::income_tax_cents), required("netCents", &H::net_cents),
      required("iraPerYearCents", &H::ira_per_year_cents));
}

// `heirsShareOfIntended` is written as null when it is not finite (the writers' float rule);
// `assets` holds the five starting amounts the report always fills.
inline auto json_record(fin_json::Tag<EstateBreakdown>) {
  using namespace fin_json::fields;
  using B = EstateBreakdown;
  return fin_json::record<B>(
      "EstateBreakdown", required("year", &B::year), required("state", &B::state),
      required("grossCents", &B::gross_cents), required("assets", &B::assets),
      required("debtsCents", &B::debts_cents), required("finalReturnCents", &B::final_return_cents),
      required("adminCents", &B::admin_cents), required("sellingCents", &B::selling_cents),
      required("charityCents", &B::charity_cents),
      required("charityFromDeferredCents", &B::charity_from_deferred_cents),
      required("givingTaxSavedCents", &B::giving_tax_saved_cents),
      required("federalExemptionCents", &B::federal_exemption_cents),
      required("federalTaxCents", &B::federal_tax_cents),
      required("stateTaxCents", &B::state_tax_cents), required("stateCliff", &B::state_cliff),
      required("inheritanceTaxCents", &B::inheritance_tax_cents),
      required("heirIncomeTaxCents", &B::heir_income_tax_cents),
      required("dragCents", &B::drag_cents), required("heirsCents", &B::heirs_cents),
      required("netLegacyCents", &B::net_legacy_cents),
      required("heirsShareOfIntended", &B::heirs_share_of_intended),
      required("stepUpGainCents", &B::step_up_gain_cents),
      required("rothToHeirsCents", &B::roth_to_heirs_cents), required("heirs", &B::heirs),
      required("links", &B::links), required("notes", &B::notes));
}

}  // namespace fin_plan::estate_report

namespace fin_app {

// The first of a couple to die.
struct FirstDeath {
  std::string who;
  std::int32_t year = 0;
  std::string survivor;

  bool operator==(const FirstDeath&) const = default;
};

// One child of the household as the estate report lists it.
struct FamilyMember {
  std::string id;
  std::string name;
  std::string relation;

  bool operator==(const FamilyMember&) const = default;
};

// The reply of the estate report: the settlement of one plan year with what the page needs to
// choose another.
struct EstateReport {
  fin_plan::estate_report::EstateBreakdown report;
  std::int32_t year = 0;
  std::int32_t age = 0;  // in `year`
  std::int32_t first_year = 0;
  std::int32_t last_year = 0;
  std::int32_t first_age = 0;  // in `first_year`
  EstateRow settings;          // the estate wishes the report used
  bool heirs_from_family = false;
  std::vector<FamilyMember> children;
  bool has_home = false;
  bool couple = false;
  std::optional<FirstDeath> first_death;

  bool operator==(const EstateReport&) const = default;
};

// One estate document; every text may be empty.
struct EstateDoc {
  std::string kind;
  std::string person;
  std::string status;
  std::string reviewed;
  std::string kept;  // where the document is stored
  std::string contact;
  std::string note;

  bool operator==(const EstateDoc&) const = default;
};

// One person's will plan; every text may be empty.
struct WillPlan {
  std::string person;
  std::string executor;
  std::string backup_executor;
  std::string guardian;
  std::string backup_guardian;
  std::string gifts;
  std::string rest;  // who receives the rest of the estate
  std::string wishes;

  bool operator==(const WillPlan&) const = default;
};

struct EstateDocs {
  std::vector<EstateDoc> docs;
  std::vector<WillPlan> wills;

  bool operator==(const EstateDocs&) const = default;
};

// Limits of the estate documents: entries of each list, and characters (Unicode scalar values)
// of each tested text.
inline constexpr std::size_t kMaxEstateEntries = 300;
inline constexpr std::size_t kMaxEstateTextChars = 2000;

// The estate wishes' ranges and heirs, tested in a fixed order; the first that fails gives its
// message. Values are compared as unsigned, so a negative one fails like one above the top.
[[nodiscard]] std::expected<void, std::string> check_estate_settings(const EstateRow& row);
// The heirs of a report: the named ones (a child link takes the child's current name, and an
// heir whose child is gone is left out), or with none named every child at an equal share
// (true then).
[[nodiscard]] std::pair<std::vector<HeirRow>, bool> estate_heirs(const EstateRow& wishes,
                                                                 const Household& household);
[[nodiscard]] std::vector<HeirRow> heirs_with_child_names(std::vector<HeirRow> heirs,
                                                          const std::vector<ChildRow>& children);
[[nodiscard]] std::vector<HeirRow> heirs_from_children(const std::vector<ChildRow>& children);
// Of equal kind and person only the last stays, at its own place among the others.
void latest_doc_per_kind_and_person(std::vector<EstateDoc>& docs);
// Of equal trimmed person only the last stays, its person text as it was.
void latest_will_per_person(std::vector<WillPlan>& wills);

// Every test of the documents before they are saved; the first that fails gives its message.
[[nodiscard]] std::expected<void, std::string> check_estate_documents(const EstateDocs& docs);

inline auto json_record(fin_json::Tag<FirstDeath>) {
  using namespace fin_json::fields;
  return fin_json::record<FirstDeath>("FirstDeath", required("who", &FirstDeath::who),
                                      required("year", &FirstDeath::year),
                                      required("survivor", &FirstDeath::survivor));
}

inline auto json_record(fin_json::Tag<FamilyMember>) {
  using namespace fin_json::fields;
  return fin_json::record<FamilyMember>("FamilyMember", required("id", &FamilyMember::id),
                                        required("name", &FamilyMember::name),
                                        required("relation", &FamilyMember::relation));
}

// `firstDeath` is left out when there is none.
inline auto json_record(fin_json::Tag<EstateReport>) {
  using namespace fin_json::fields;
  using R = EstateReport;
  return fin_json::record<R>(
      "EstateReport", required("report", &R::report), required("year", &R::year),
      required("age", &R::age), required("firstYear", &R::first_year),
      required("lastYear", &R::last_year), required("firstAge", &R::first_age),
      required("settings", &R::settings), required("heirsFromFamily", &R::heirs_from_family),
      required("children", &R::children), required("hasHome", &R::has_home),
      required("couple", &R::couple), optional("firstDeath", &R::first_death).skip_if_empty());
}

// No key of the documents is required; null is refused for every one of them.
inline auto json_record(fin_json::Tag<EstateDoc>) {
  using namespace fin_json::fields;
  return fin_json::record<EstateDoc>(
      "EstateDoc", defaulted("kind", &EstateDoc::kind), defaulted("person", &EstateDoc::person),
      defaulted("status", &EstateDoc::status), defaulted("reviewed", &EstateDoc::reviewed),
      defaulted("kept", &EstateDoc::kept), defaulted("contact", &EstateDoc::contact),
      defaulted("note", &EstateDoc::note));
}

inline auto json_record(fin_json::Tag<WillPlan>) {
  using namespace fin_json::fields;
  return fin_json::record<WillPlan>(
      "WillPlan", defaulted("person", &WillPlan::person),
      defaulted("executor", &WillPlan::executor),
      defaulted("backupExecutor", &WillPlan::backup_executor),
      defaulted("guardian", &WillPlan::guardian),
      defaulted("backupGuardian", &WillPlan::backup_guardian), defaulted("gifts", &WillPlan::gifts),
      defaulted("rest", &WillPlan::rest), defaulted("wishes", &WillPlan::wishes));
}

inline auto json_record(fin_json::Tag<EstateDocs>) {
  using namespace fin_json::fields;
  return fin_json::record<EstateDocs>("EstateDocs", defaulted("docs", &EstateDocs::docs),
                                      defaulted("wills", &EstateDocs::wills));
}

}  // namespace fin_app
