// The JSON forms of the workbook records, from their declared fields (domain/workbooks.hpp):
// the trees, the encoded workbook with its stored content, and the reading of a request.
#include "db/record_fields.hpp"
#include "domain/workbooks.hpp"

namespace tessarine::domain::workbook {

nlohmann::ordered_json ToJSON(const WorkbookAccess& a) { return db::RecordToJSON(a); }

nlohmann::ordered_json ToJSON(const Workbook& w) { return db::RecordToJSON(w); }

nlohmann::ordered_json ToJSON(const WorkbookAcl& w) {
  nlohmann::ordered_json j = ToJSON(static_cast<const Workbook&>(w));
  db::FieldsToJSON(w, kWorkbookAclFields, j);
  return j;
}

std::vector<std::string> EncodeWorkbookParts(Workbook w) {
  std::vector<std::string> parts;
  parts.push_back(ToJSON(w).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (w.Content) {
    // "content" is the record's last member: the stored text goes in before the brace.
    parts.back().pop_back();
    parts.back() += R"(,"content":)";
    parts.push_back(std::move(*w.Content));
    parts.emplace_back("}");
  }
  return parts;
}

Workbook WorkbookFromJSON(const nlohmann::json& body) {
  Workbook w = db::RecordFromJSON<Workbook>(body);
  if (auto it = body.find("acl"); it != body.end() && !it->is_null()) w.AclGiven = true;
  return w;
}

}  // namespace tessarine::domain::workbook
