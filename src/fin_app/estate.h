#pragma once

// The records of the estate pages: the first death of a couple and the household's children as
// the estate report shows them, and the estate documents with the will plans (the setting
// "estate_documents"). The household's estate wishes are its EstateRow. The records' JSON forms
// are declared here; include this only where they are written or read.

#include <cstdint>
#include <string>
#include <vector>

#include "fin_json/record.h"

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
