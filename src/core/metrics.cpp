// The metrics registry and its text exposition.
#include "core/metrics.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

namespace tessarine::core::metrics {

namespace {

// A label value as the exposition format writes it: backslash, quote and line end escaped.
void appendEscaped(std::string& out, std::string_view value) {
  // A raw line end would split the sample in two, and a raw quote would end the label value early.
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// Help text escapes backslash and line end only.
void appendHelp(std::string& out, std::string_view help) {
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// Whole numbers below 1e15 are written without fraction or exponent: 3.0 gives "3". The limit
// keeps the cast to int64_t in range and exact; other finite values take fmt's shortest form, such
// as "0.005". NaN and the infinities are handled first because the format has its own spellings
// for them.
void appendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else if (v == std::floor(v) && std::fabs(v) < 1e15) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<int64_t>(v));
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

// `{a="x",b="y"` (unclosed: a histogram adds "le"), or "" for no labels and no extra.
void appendLabels(std::string& out, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, std::string_view extraName = {},
                  std::string_view extraValue = {}) {
  if (names.empty() && extraName.empty()) return;
  out += '{';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += names[i];
    out += "=\"";
    appendEscaped(out, values[i]);
    out += '"';
  }
  // The extra value is written unescaped; its one user passes a formatted bound or "+Inf", which
  // need no escaping.
  if (!extraName.empty()) {
    if (!names.empty()) out += ',';
    out += extraName;
    out += "=\"";
    out += extraValue;
    out += '"';
  }
  out += '}';
}

}  // namespace

void Series::Observe(std::span<const double> bounds, double v) {
  size_t i = 0;
  while (i < bounds.size() && v > bounds[i]) ++i;
  // Series of counters and gauges have no buckets, and the check keeps the index in range for
  // them.
  if (i < buckets_.size()) buckets_[i].fetch_add(1, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  // For a histogram this is the sum of the observations. The three updates are atomic one by one
  // but not together, so a concurrent Write may see the bucket raised before the sum.
  value_.fetch_add(v, std::memory_order_relaxed);
}

Family::Family(std::string name, std::string help, Kind kind, std::vector<std::string> labels,
               std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      kind_(kind),
      labels_(std::move(labels)),
      bounds_(std::move(bounds)) {}

Series& Family::With(std::initializer_list<std::string_view> values) {
  std::vector<std::string> v(values.begin(), values.end());
  return With(std::span<const std::string>(v));
}

// The values joined by a zero byte form the key, so {"a","bc"} and {"ab","c"} stay apart. Missing
// values count as empty and surplus ones are ignored: for two labels, {"a"} and {"a",""} name the
// same series.
Series& Family::With(std::span<const std::string> values) {
  std::string key;
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (i > 0) key += '\0';
    if (i < values.size()) key += values[i];
  }
  {
    // The usual case, an existing series, needs only the shared lock, so threads can look up side
    // by side.
    std::shared_lock lock(mutex_);
    auto it = series_.find(key);
    if (it != series_.end()) return *it->second.second;
  }
  std::unique_lock lock(mutex_);
  // Looked up again because another thread may have created the series between the two locks; only
  // an empty slot is filled.
  auto& slot = series_[key];
  if (!slot.second) {
    slot.first.assign(values.begin(), values.end());
    // Exactly one value per label, which appendLabels relies on when it indexes the values by
    // label.
    slot.first.resize(labels_.size());
    // A histogram keeps one count per bound plus the one above every bound.
    slot.second = std::make_unique<Series>(kind_ == Kind::kHistogram ? bounds_.size() + 1 : 0);
  }
  return *slot.second;
}

// Destroys the series, so a reference obtained from With must not be used afterwards.
void Family::Clear() {
  std::unique_lock lock(mutex_);
  series_.clear();
}

void Family::Write(std::string& out) const {
  std::shared_lock lock(mutex_);
  // A family without series leaves out its HELP and TYPE lines too.
  if (series_.empty()) return;
  out += "# HELP ";
  out += name_;
  out += ' ';
  appendHelp(out, help_);
  out += "\n# TYPE ";
  out += name_;
  out += kind_ == Kind::kCounter ? " counter\n" : kind_ == Kind::kGauge ? " gauge\n" : " histogram\n";
  for (const auto& [key, entry] : series_) {
    const auto& [values, series] = entry;
    if (kind_ != Kind::kHistogram) {
      out += name_;
      appendLabels(out, labels_, values);
      out += ' ';
      appendNumber(out, series->Value());
      out += '\n';
      continue;
    }
    // Buckets are stored separately but exposed as running totals: stored counts 2, 3, 1 come out
    // as 2, 5, 6. The loop runs one step past the bounds for the "+Inf" bucket, which exists
    // because With allocates one more than there are bounds.
    uint64_t cumulative = 0;
    for (size_t i = 0; i <= bounds_.size(); ++i) {
      cumulative += series->buckets_[i].load(std::memory_order_relaxed);
      std::string bound;
      if (i < bounds_.size()) {
        appendNumber(bound, bounds_[i]);
      } else {
        bound = "+Inf";
      }
      out += name_;
      out += "_bucket";
      appendLabels(out, labels_, values, "le", bound);
      fmt::format_to(std::back_inserter(out), " {}\n", cumulative);
    }
    out += name_;
    out += "_sum";
    appendLabels(out, labels_, values);
    out += ' ';
    appendNumber(out, series->Value());
    out += '\n';
    out += name_;
    out += "_count";
    appendLabels(out, labels_, values);
    // Uses the running total instead of the series' own count, so "_count" equals the "+Inf"
    // bucket even while observations arrive.
    fmt::format_to(std::back_inserter(out), " {}\n", cumulative);
  }
}

Registry& Registry::Default() {
  static Registry* r = new Registry();  // never destroyed: counted into until the very end
  return *r;
}

// The name alone identifies a family. When it exists, the help, kind, labels and bounds passed
// here are ignored, so callers sharing a name must agree on them.
Family& Registry::family(std::string_view name, std::string_view help, Kind kind,
                         std::vector<std::string> labels, std::vector<double> bounds) {
  {
    std::shared_lock lock(mutex_);
    for (auto& f : families_) {
      if (f->Name() == name) return *f;
    }
  }
  std::unique_lock lock(mutex_);
  // Searched again under the exclusive lock, since another thread may have added the name after
  // the first search; without this, two families could share it.
  for (auto& f : families_) {
    if (f->Name() == name) return *f;
  }
  families_.push_back(std::make_unique<Family>(std::string(name), std::string(help), kind,
                                               std::move(labels), std::move(bounds)));
  // The family is held by pointer, so this reference stays valid when the vector grows.
  return *families_.back();
}

Family& Registry::Counter(std::string_view name, std::string_view help,
                          std::vector<std::string> labels) {
  return family(name, help, Kind::kCounter, std::move(labels), {});
}

Family& Registry::Gauge(std::string_view name, std::string_view help,
                        std::vector<std::string> labels) {
  return family(name, help, Kind::kGauge, std::move(labels), {});
}

Family& Registry::Histogram(std::string_view name, std::string_view help,
                            std::vector<std::string> labels, std::vector<double> bounds) {
  return family(name, help, Kind::kHistogram, std::move(labels), std::move(bounds));
}

std::string Registry::Expose() const {
  std::string out;
  // Held while each family takes its own lock in turn; families appear in the order they were
  // registered.
  std::shared_lock lock(mutex_);
  for (const auto& f : families_) f->Write(out);
  return out;
}

// Ascending, as Observe needs. Eleven bounds make twelve buckets for each series.
std::vector<double> LatencyBounds() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

}  // namespace tessarine::core::metrics
