// SPDX-License-Identifier: MIT
#include "app/runtime/desktop_analytics.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/runtime/runtime_test_support.hpp"
#include "base/test_http_server.hpp"
#include "base/test_tls.hpp"

namespace tavo_overlay_lib::desktop_analytics {
namespace {

using nlohmann::json;
using tavo_overlay_lib::testing::call_command;
using tavo_overlay_lib::testing::wait_until;

// Well formed: three letters, the underscore and 44 letters and digits make 48. The refusal test
// derives its bad keys from this one.
constexpr const char* k_key = "phc_0123456789abcdefghijABCDEFGHIJklmnopqrstUVWX";
constexpr const char* k_version = "0.6.13";

// Threads of this process named "tavo-analytics".
int sender_threads() {
    // Linux lists one folder per thread here. The name has 14 characters, so it is not cut short,
    // and a thread that ends during the walk leaves an empty name that is not counted.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "tavo-analytics";
    }
    return count;
}

// Runs a local HTTPS server whose answers can be held back, so that a test can look at the sender
// while a request is in flight.
class Analytics : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity.ok());
        server.routes().Post("/i/v0/e/", [this](const httplib::Request&, httplib::Response& response) {
            // The wait ends after 10 seconds or when the server stops, so a failing test that
            // leaves `hold` set cannot hang the run.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (hold && !server.stopping() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            response.set_content("{\"status\":1}", "application/json");
        });
        server.start();
    }
    // Trusts the server's own test certificate; without it the TLS check would refuse the
    // connection and no request would arrive.
    TransportConfig transport(std::string key = k_key) const {
        TransportConfig out;
        out.endpoint_base = server.base_url();
        out.api_key = std::move(key);
        out.ca_file = identity.cert_file();
        return out;
    }
    std::vector<json> bodies() const {
        std::vector<json> out;
        for (const auto& request : server.requests()) out.push_back(json::parse(request.body));
        return out;
    }

    // Atomic because the test changes it while a server thread polls it.
    std::atomic<bool> hold{false};
    // Declared before the server, whose initialiser needs the certificate and key files.
    tavo_base::testing::TestCertificate identity;
    tavo_base::testing::LoopbackServer server{identity.cert_file(), identity.key_file()};
};

// The body is compared as text, not as parsed JSON, so key order and the absence of blanks are
// checked too.
TEST_F(Analytics, launch_posts_one_compact_sorted_body_without_a_feature) {
    {
        DesktopAnalytics analytics(transport());
        EXPECT_TRUE(analytics.track_launch(k_version));
        EXPECT_FALSE(analytics.track_launch(k_version));
        // The wait must come before the end of the block, since the destructor drops whatever is
        // still queued.
        ASSERT_TRUE(wait_until([&] { return server.requests().size() == 1; }));
        const auto request = server.requests()[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/i/v0/e/");
        EXPECT_EQ(request.content_type, "application/json");
        const std::string& id = analytics.distinct_id();
        EXPECT_EQ(request.body,
                  std::string(R"({"api_key":")") + k_key + R"(","distinct_id":")" + id +
                      R"(","event":"desktop_app_launched","properties":{"$geoip_disable":true,)"
                      R"("$lib":"tavo-native","$lib_version":"0.6.13","$process_person_profile":false,)"
                      R"("$session_id":")" + id + R"(","app_version":"0.6.13","environment":"production",)"
                      R"("platform":"linux","product":"DESKTOP"}})");
        // A UUID has 36 characters with its hyphens. Index 14 follows the second hyphen and holds
        // the version digit, 4 for a random one.
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
    }
    // The sender has been joined by now, so no late second request can slip in after this check.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Analytics, dashboard_views_are_reported_only_from_the_dashboard) {
    auto analytics = std::make_shared<DesktopAnalytics>(transport());
    tavo_shell::CommandRegistry registry;
    register_analytics_commands(registry, analytics, k_version);
    // Three rows are accepted, one of them a repeat, which is reported again. A capital letter, a
    // trailing blank, an unknown name or another window each give false.
    const struct {
        std::string feature;
        std::string window;
        bool answer;
    } cases[] = {
        {"17lands", "dashboard", true},
        {"draft-review", "dashboard", true},
        {"17lands", "dashboard", true},
        {"Overview", "dashboard", false},
        {"overview ", "dashboard", false},
        {"settings", "dashboard", false},
        {"overview", "main", false},
        {"17lands", "draft-badges", false},
    };
    for (const auto& c : cases) {
        TAVO_ASSERT_OK_AND_ASSIGN(const json answer,
                                  call_command(registry, "track_dashboard_feature_view",
                                               {{"feature", c.feature}}, c.window));
        EXPECT_EQ(answer, c.answer) << c.feature << " from " << c.window;
    }
    // Waits for all three before the tracker goes, because events still queued at that point would
    // be lost.
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == 3; }));
    // The registry holds the sender too; dropping both ends the sender before the count.
    analytics.reset();
    registry = {};
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    // One thread posts in queue order, so the requests can be compared by position: index 1 is the
    // draft-review row.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["event"], "desktop_dashboard_feature_viewed");
        EXPECT_EQ(sent[i]["properties"]["feature"], i == 1 ? "draft-review" : "17lands");
        EXPECT_EQ(sent[i]["distinct_id"], sent[0]["distinct_id"]);
        EXPECT_EQ(sent[i]["properties"]["$session_id"], sent[i]["distinct_id"]);
    }
}

TEST_F(Analytics, a_burst_uses_one_thread_and_at_most_sixteen_requests) {
    // Set before the first event, so that the first request stays unanswered and no place becomes
    // free during the burst.
    hold = true;
    {
        DesktopAnalytics analytics(transport());
        // All 100 calls answer true, although only 16 events are kept: one in flight and 15
        // queued.
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(analytics.track_dashboard_feature_view("ranks", k_version));
        ASSERT_TRUE(wait_until([&] { return server.request_count() == 1; }));
        EXPECT_EQ(sender_threads(), 1);
        hold = false;
        // Once released, the 16 go out one after another; the count after the block shows that the
        // other 84 were dropped, not delayed.
        ASSERT_TRUE(wait_until([&] { return server.requests().size() == k_max_outstanding; }));
    }
    EXPECT_EQ(server.request_count(), static_cast<int>(k_max_outstanding));
    // The destructor joins the thread, so none is left by this line.
    EXPECT_EQ(sender_threads(), 0);
}

TEST_F(Analytics, a_stalled_endpoint_holds_no_caller_up) {
    hold = true;
    DesktopAnalytics analytics(transport());
    // The answers come while the first request is still held by the server; the sender gives
    // up on it after its own time-out when the test ends.
    EXPECT_TRUE(analytics.track_launch(k_version));
    // Makes sure the sender is busy with the first request before the second event is offered.
    ASSERT_TRUE(wait_until([&] { return server.request_count() == 1; }));
    EXPECT_TRUE(analytics.track_dashboard_feature_view("gameplay", k_version));
    // The request has arrived but is not answered yet, so the second call returned without waiting
    // for the first.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Analytics, without_an_endpoint_or_a_valid_key_nothing_is_sent) {
    TransportConfig no_endpoint = transport();
    no_endpoint.endpoint_base.clear();
    TransportConfig plain_http = transport();
    plain_http.endpoint_base = "http://" + server.base_url().substr(8);
    // Each entry spoils one thing: an empty key, a 49th character, a capital prefix, a hyphen
    // inside, no endpoint, and http in place of https.
    const TransportConfig configs[] = {transport(""), transport(std::string(k_key) + "Y"),
                                       transport(std::string("PHC") + (k_key + 3)),
                                       transport(std::string(k_key).replace(10, 1, "-")),
                                       no_endpoint, plain_http};
    for (const TransportConfig& config : configs) {
        DesktopAnalytics analytics(config);
        EXPECT_TRUE(analytics.track_launch(k_version));
        EXPECT_TRUE(analytics.track_dashboard_feature_view("decks", k_version));
        // Checks more than silence on the network: the thread is not even started, because send()
        // returns before that step.
        EXPECT_EQ(sender_threads(), 0) << config.api_key << " " << config.endpoint_base;
    }
    EXPECT_EQ(server.request_count(), 0);
    // The unchanged configuration can send, so each refusal above is due to the one change made.
    EXPECT_TRUE(transport().can_send());
    // The build's settings are empty unless the deployment supplies both.
    EXPECT_FALSE(TransportConfig::from_build().can_send());
}

}  // namespace
}  // namespace tavo_overlay_lib::desktop_analytics
