// The service's metrics: counters, gauges and histograms, each a family of series told apart
// by label values, written in the Prometheus text exposition format (version 0.0.4).
// One registry per process (Registry::Default), as the loggers are: every layer counts into
// it without being handed it. Thread-safe throughout; counting takes no lock once a series
// exists.
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::core::metrics {

enum class Kind { kCounter, kGauge, kHistogram };

// One series: a value (counter, gauge) or a histogram's buckets, sum and count.
class Series {
 public:
  explicit Series(size_t buckets) : buckets_(buckets) {}
  // Counters only ever add (a negative amount is ignored for them by Family).
  void Add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }
  // Histograms: one observation of `v`, counted in the first bucket whose bound holds it.
  void Observe(std::span<const double> bounds, double v);

 private:
  friend class Family;
  std::atomic<double> value_{0};  // counter or gauge; a histogram's sum
  std::atomic<uint64_t> count_{0};
  std::vector<std::atomic<uint64_t>> buckets_;  // not cumulative; written cumulative
};

class Family {
 public:
  Family(std::string name, std::string help, Kind kind, std::vector<std::string> labels,
         std::vector<double> bounds);

  // The series of these label values (as many as the family has labels, in their order),
  // made at its first use. The reference stays valid for the life of the process.
  Series& With(std::initializer_list<std::string_view> values);
  Series& With(std::span<const std::string> values);

  void Inc(std::initializer_list<std::string_view> values = {}, double amount = 1) {
    if (amount > 0 || kind_ != Kind::kCounter) With(values).Add(amount);
  }
  void Set(std::initializer_list<std::string_view> values, double value) {
    With(values).Set(value);
  }
  void Observe(std::initializer_list<std::string_view> values, double v) {
    With(values).Observe(bounds_, v);
  }
  // Forgets every series (a gauge whose label set is rebuilt at each scrape).
  void Clear();

  // Appends the family's HELP and TYPE lines and its samples; nothing when it has none.
  void Write(std::string& out) const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_, help_;
  Kind kind_;
  std::vector<std::string> labels_;
  std::vector<double> bounds_;
  mutable std::shared_mutex mutex_;
  // keyed by the label values joined with '\0'; guarded by mutex_
  std::map<std::string, std::pair<std::vector<std::string>, std::unique_ptr<Series>>> series_;
};

class Registry {
 public:
  static Registry& Default();

  // The family `name`, made at the first call; later calls return the same family (their
  // other arguments are not looked at). Names follow Prometheus' rules
  // ([a-zA-Z_:][a-zA-Z0-9_:]*; counters end in "_total").
  Family& Counter(std::string_view name, std::string_view help,
                  std::vector<std::string> labels = {});
  Family& Gauge(std::string_view name, std::string_view help,
                std::vector<std::string> labels = {});
  Family& Histogram(std::string_view name, std::string_view help, std::vector<std::string> labels,
                    std::vector<double> bounds);

  // Every family in the text exposition format, in the order they were made.
  std::string Expose() const;

 private:
  Family& family(std::string_view name, std::string_view help, Kind kind,
                 std::vector<std::string> labels, std::vector<double> bounds);
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<Family>> families_;  // guarded by mutex_
};

// The content type of Expose's text.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Latency buckets in seconds, from 5 ms to 10 s.
std::vector<double> LatencyBounds();

}  // namespace tessarine::core::metrics
