#include "support/printers.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolvarent/output/record_fields.h"

namespace tolvarent {
namespace {

// Writes "{name=value, ...}" one field at a time.
class Fields {
 public:
  explicit Fields(std::ostream* os) : os_(*os) { os_ << '{'; }
  ~Fields() { os_ << '}'; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  Fields& text(std::string_view name, std::string_view v) {
    key(name) << '"' << v << '"';
    return *this;
  }
  Fields& integer(std::string_view name, int64_t v) {
    key(name) << v;
    return *this;
  }
  Fields& number(std::string_view name, double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    key(name) << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
    return *this;
  }
  template <class Record>
  Fields& record(std::string_view name, const Record& v) {
    key(name);
    PrintTo(v, &os_);
    return *this;
  }

 private:
  std::ostream& key(std::string_view name) {
    if (!first_) os_ << ", ";
    first_ = false;
    return os_ << name << '=';
  }

  std::ostream& os_;
  bool first_ = true;
};

template <class Record>
void printFields(const Record& r, std::ostream* os) {
  Fields f(os);
  forEachField(r, f);
}

}  // namespace

void PrintTo(const Candle& c, std::ostream* os) {
  Fields(os)
      .integer("OpenTime", c.OpenTime)
      .number("Open", c.Open)
      .number("High", c.High)
      .number("Low", c.Low)
      .number("Close", c.Close)
      .number("Volume", c.Volume);
}

void PrintTo(const Metrics& m, std::ostream* os) { printFields(m, os); }

void PrintTo(const Trade& t, std::ostream* os) { printFields(t, os); }

void PrintTo(const Row& r, std::ostream* os) { printFields(r, os); }

void PrintTo(const Summary& s, std::ostream* os) { printFields(s, os); }

void PrintTo(const Instrument& i, std::ostream* os) {
  Fields(os)
      .text("InstID", i.InstID)
      .text("State", i.State)
      .text("SettleCcy", i.SettleCcy)
      .text("CtType", i.CtType);
}

void PrintTo(const InstrumentResp& r, std::ostream* os) {
  *os << "{Code=\"" << r.Code << "\", Msg=\"" << r.Msg << "\", Data=[";
  for (std::size_t k = 0; k < r.Data.size(); ++k) {
    if (k) *os << ", ";
    PrintTo(r.Data[k], os);
  }
  *os << "]}";
}

void PrintTo(const CandleResp& r, std::ostream* os) {
  *os << "{Code=\"" << r.Code << "\", Msg=\"" << r.Msg << "\", Data=[";
  for (std::size_t k = 0; k < r.Data.size(); ++k) {
    *os << (k ? ", [" : "[");
    for (std::size_t i = 0; i < r.Data[k].size(); ++i)
      *os << (i ? ", \"" : "\"") << r.Data[k][i] << '"';
    *os << ']';
  }
  *os << "]}";
}

}  // namespace tolvarent
