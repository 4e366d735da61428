#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fin_core/money.h"
#include "fin_ingest/doc_kind.h"
#include "fin_json/error.h"

// What kind of document a text is, and the tax year and the few labelled amounts the vault keeps
// with it. Pure functions without errors: a text that matches nothing is a plain "Document".
namespace fin_ingest::docclass {

// One labelled amount read from a document ("Wages", "Total", "Amount due", ...).
struct DocField {
  std::string label;
  fin_core::Cents cents = 0;

  bool operator==(const DocField&) const = default;
};

struct DocFields {
  DocKind kind = DocKind::Document;
  std::optional<std::int32_t> year;  // a tax year from 1990 to 2100, or a bill's statement year
  std::vector<DocField> fields;      // each label at most once

  bool operator==(const DocFields&) const = default;
};

// A field of one kind: its label and the lower-case phrases that introduce its amount.
struct FieldRule {
  std::string_view label;
  std::span<const std::string_view> phrases;
};

[[nodiscard]] DocKind classify(std::string_view text);
[[nodiscard]] DocFields extract_fields(std::string_view text);

// The field rules of a kind, in the order they are searched; empty for kinds without fields.
[[nodiscard]] std::span<const FieldRule> field_rules(DocKind kind);

// The amounts of a piece of text's amount words ("$1,234.56", "(12.50)"), in order.
[[nodiscard]] std::vector<fin_core::Cents> amount_words(std::string_view piece);

// The first amount after one of the rule's phrases on a line, or else on the line below.
[[nodiscard]] std::optional<DocField> find_field(const FieldRule& rule, std::string_view text);

// The year after the first "tax year", "for calendar year", "form w-2" or "form 1099", tried in
// that order, when it lies from 1990 to 2100.
[[nodiscard]] std::optional<std::int32_t> tax_year(std::string_view text);

// The stored form of a document's fields: a compact JSON array of {"label","cents"} objects.
[[nodiscard]] std::string serialize_doc_field_list(const std::vector<DocField>& fields);
[[nodiscard]] fin_json::Result<std::vector<DocField>> read_doc_field_list(std::string_view text);

}  // namespace fin_ingest::docclass
