/*
 * Encodes the output records as JSON. forEachField walks a record's fields into JsonFields, which
 * forwards each one to a JsonObject. Rows and Trades become compact text plus a newline; the
 * Summary becomes indented text without one.
 */
#include "tolvarent/output/records.h"

#include <utility>

#include "tolvarent/output/json_writer.h"
#include "tolvarent/output/record_fields.h"

namespace tolvarent {

namespace {

// Visits a record's fields into a JSON object; nested records become compact
// objects.
class JsonFields {
 public:
  explicit JsonFields(JsonObject& o) : o_(o) {}
  void text(std::string_view name, std::string_view v) { o_.string(name, v); }
  void integer(std::string_view name, int64_t v) { o_.integer(name, v); }
  void number(std::string_view name, double v) { o_.number(name, v); }
  // A nested record gets its own default-style JsonObject. Its non-finite failure carries into the
  // outer object through object().
  template <class Record>
  void record(std::string_view name, const Record& r) {
    JsonObject nested;
    JsonFields fields(nested);
    forEachField(r, fields);
    o_.object(name, std::move(nested));
  }

 private:
  JsonObject& o_;
};

template <class Record>
std::optional<std::string> encode(const Record& r, JsonObject::Style style) {
  JsonObject o(style);
  JsonFields fields(o);
  forEachField(r, fields);
  // Yields nullopt if any number, nested or not, was not finite.
  return std::move(o).done();
}

// Only real text gains the newline. A nullopt passes through unchanged, so a failed record never
// becomes a partial line.
std::optional<std::string> withNewline(std::optional<std::string> text) {
  if (text) *text += '\n';
  return text;
}

}  // namespace

std::optional<std::string> encodeLine(const Row& r) {
  return withNewline(encode(r, JsonObject::Style::kCompact));
}

std::optional<std::string> encodeLine(const Trade& t) {
  return withNewline(encode(t, JsonObject::Style::kCompact));
}

// No newline is added here, unlike the line encoders.
std::optional<std::string> encodeIndented(const Summary& s) {
  return encode(s, JsonObject::Style::kIndented);
}

}  // namespace tolvarent
