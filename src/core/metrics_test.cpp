// The exposition text of counters, gauges and histograms, label escaping, and one series per
// label set.
#include "core/metrics.hpp"

#include <gtest/gtest.h>

namespace tessarine::core::metrics {
namespace {

TEST(MetricsTest, ExpositionOfEachKind) {
  Registry r;
  auto& c = r.Counter("t_requests_total", "Requests.\nSecond line \\ too.", {"route", "code"});
  c.Inc({"/a/{id}", "2xx"});
  c.Inc({"/a/{id}", "2xx"}, 2);
  c.Inc({"/a/{id}", "2xx"}, -5);  // a counter never goes down
  c.Inc({"say \"hi\"\\\n", "5xx"});
  auto& g = r.Gauge("t_open", "Open.");
  g.Set({}, 3);
  // Add on the series itself bypasses the counter check in Inc, so the gauge goes from 3 to 2.
  g.With({}).Add(-1);
  // The observations fall 2, 1 and 1 into up to 0.1, up to 1 and beyond; written cumulatively that
  // is 2, 3 and 4, and the sum is 0.05 + 0.1 + 0.5 + 7 = 7.65.
  auto& h = r.Histogram("t_seconds", "Latency.", {"route"}, {0.1, 1});
  h.Observe({"/a"}, 0.05);
  h.Observe({"/a"}, 0.1);  // on a bound: counted in it
  h.Observe({"/a"}, 0.5);
  h.Observe({"/a"}, 7);
  r.Counter("t_unused_total", "Never counted.");  // no series: not written

  // Families come in creation order, series in the order of their joined label values: "/a/{id}"
  // sorts before "say".
  EXPECT_EQ(r.Expose(),
            "# HELP t_requests_total Requests.\\nSecond line \\\\ too.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"/a/{id}\",code=\"2xx\"} 3\n"
            "t_requests_total{route=\"say \\\"hi\\\"\\\\\\n\",code=\"5xx\"} 1\n"
            "# HELP t_open Open.\n"
            "# TYPE t_open gauge\n"
            "t_open 2\n"
            "# HELP t_seconds Latency.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{route=\"/a\",le=\"0.1\"} 2\n"
            "t_seconds_bucket{route=\"/a\",le=\"1\"} 3\n"
            "t_seconds_bucket{route=\"/a\",le=\"+Inf\"} 4\n"
            "t_seconds_sum{route=\"/a\"} 7.65\n"
            "t_seconds_count{route=\"/a\"} 4\n");
}

TEST(MetricsTest, OneFamilyPerNameAndOneSeriesPerLabelSet) {
  Registry r;
  auto& a = r.Counter("t_total", "A.", {"k"});
  auto& b = r.Counter("t_total", "ignored", {"other"});
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a.With({"x"}), &a.With({"x"}));
  EXPECT_NE(&a.With({"x"}), &a.With({"y"}));
  a.Clear();
  // The family stays registered after Clear, but without series it writes not even its HELP and
  // TYPE lines.
  EXPECT_EQ(r.Expose(), "");
}

}  // namespace
}  // namespace tessarine::core::metrics
