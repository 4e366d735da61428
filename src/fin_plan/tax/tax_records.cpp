/*
 * Converts the two stored lists to JSON text and back through the json_record tables of
 * tax_json.h, which must be included here; a key changed there changes the writer and the reader
 * together.
 */
#include "fin_plan/tax/tax_records.h"

#include "fin_plan/tax/tax_json.h"

namespace fin_plan::tax {

std::string serialize_withheld_list(const std::vector<Withheld>& list) {
  return fin_json::json_to_text(list);
}

std::string serialize_est_payment_list(const std::vector<EstPayment>& list) {
  return fin_json::json_to_text(list);
}

fin_json::Result<std::vector<Withheld>> read_withheld_list(std::string_view text) {
  return fin_json::json_from_text<std::vector<Withheld>>(text);
}

fin_json::Result<std::vector<EstPayment>> read_est_payment_list(std::string_view text) {
  return fin_json::json_from_text<std::vector<EstPayment>>(text);
}

}  // namespace fin_plan::tax
