// SPDX-License-Identifier: MIT
#include "app/runtime/desktop_analytics.hpp"

#include <pthread.h>

#include <array>
#include <system_error>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"

namespace tavo_overlay_lib::desktop_analytics {
namespace {

// The count and the list must change together. A name too many does not compile, but a name too
// few leaves an empty entry at the end, and then an empty feature name would be accepted.
constexpr std::array<std::string_view, 10> k_features = {
    "overview", "about-me", "matches", "decks", "ranks",
    "simulator", "draft-review", "17lands", "replays", "gameplay"};

// Compares plain ranges, so the result does not depend on the locale, and the bytes of a non-ASCII
// letter are refused.
bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Runs on the sender thread with the mutex released, and blocks it until the request ends.
void post(const TransportConfig& transport, std::string body) {
    tavo_base::http::Request request;
    request.method = "POST";
    std::string_view base = transport.endpoint_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    request.url = std::string(base) + "/i/v0/e/";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeout = transport.timeout;
    request.connect_timeout = transport.timeout;
    request.max_response_bytes = 64 * 1024;
    request.https_only = true;
    request.ca_file = transport.ca_file;
    (void)tavo_base::http::perform(request);  // the answer and any failure are of no interest
}

}  // namespace

// A setting the build does not define leaves its string empty, which can_send() then refuses.
TransportConfig TransportConfig::from_build() {
    TransportConfig out;
#ifdef TAVO_ANALYTICS_ENDPOINT
    out.endpoint_base = TAVO_ANALYTICS_ENDPOINT;
#endif
#ifdef TAVO_ANALYTICS_KEY
    out.api_key = TAVO_ANALYTICS_KEY;
#endif
    return out;
}

bool TransportConfig::can_send() const {
    return endpoint_base.starts_with("https://") && endpoint_base.size() > 8 &&
           is_valid_api_key(api_key);
}

// The length is tested first, which keeps key[3] in range. The loop passes over index 3, already
// known to be the underscore: indexes 0 to 2 must be lower-case letters and 4 to 47 letters or
// digits.
bool is_valid_api_key(std::string_view key) {
    if (key.size() != 48 || key[3] != '_') return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i < 3 && !(key[i] >= 'a' && key[i] <= 'z')) return false;
        if (i > 3 && !is_ascii_alnum(key[i])) return false;
    }
    return true;
}

bool is_dashboard_feature(std::string_view name) {
    for (std::string_view feature : k_features) {
        if (feature == name) return true;
    }
    return false;
}

// The distinct id doubles as the session id, so one run of the program counts as one session.
nlohmann::json build_event(std::string_view distinct_id, std::string_view event,
                           std::string_view version, std::optional<std::string_view> feature,
                           std::string_view api_key) {
    nlohmann::json properties = {
        {"$geoip_disable", true},
        {"$lib", "tavo-native"},
        {"$lib_version", version},
        {"$process_person_profile", false},
        {"$session_id", distinct_id},
        {"app_version", version},
        {"environment", "production"},
        {"platform", "linux"},
        {"product", "DESKTOP"},
    };
    // Without a feature the key is left out altogether, not written as null.
    if (feature) properties["feature"] = *feature;
    return {{"api_key", api_key},
            {"distinct_id", distinct_id},
            {"event", event},
            {"properties", std::move(properties)}};
}

DesktopAnalytics::DesktopAnalytics(TransportConfig transport)
    : m_transport(std::move(transport)), m_distinct_id(tavo_base::uuid_v4()) {}

// The flag is set under the mutex so the sender cannot miss it between its check and its wait. The
// join comes after the mutex is released, because the sender needs it to wake up and return.
DesktopAnalytics::~DesktopAnalytics() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool DesktopAnalytics::track_launch(std::string_view version) {
    // The exchange lets exactly one of several simultaneous callers through. The flag stays set
    // even if send() drops the event, so a lost launch event is not sent later.
    if (m_launched.exchange(true)) return false;
    send(build_event(m_distinct_id, k_launch_event, version, std::nullopt, m_transport.api_key));
    return true;
}

// True means the name was accepted, not that anything was sent: send() may still drop the event.
bool DesktopAnalytics::track_dashboard_feature_view(std::string_view feature, std::string_view version) {
    if (!is_dashboard_feature(feature)) return false;
    send(build_event(m_distinct_id, k_feature_event, version, feature, m_transport.api_key));
    return true;
}

void DesktopAnalytics::send(nlohmann::json body) {
    // Tested before the thread is started, so a build without settings never gets a sender thread.
    if (!m_transport.can_send()) return;
    auto text = tavo_base::json::dump(body);
    if (!text) return;
    {
        const std::lock_guard lock(m_mutex);
        // The event being posted still counts: with one in flight and 15 queued, the next is
        // dropped.
        if (m_stopping || m_outstanding >= k_max_outstanding) return;
        if (!m_thread.joinable()) {
            try {
                // The new thread waits for the mutex held here, so the body is already queued when
                // it first looks.
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return;  // no sender: the event is dropped, the next one tries again
            }
        }
        m_queue.push_back(std::move(*text));
        ++m_outstanding;
    }
    m_wake.notify_one();
}

// Takes one body at a time in queue order. The mutex is held except during the post, so send()
// does not wait for the network.
void DesktopAnalytics::run() {
    // Linux thread names hold 15 bytes.
    (void)pthread_setname_np(pthread_self(), "tavo-analytics");
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Stopping comes before the queue, so nothing further is posted once the destructor has
        // begun.
        if (m_stopping) return;
        std::string body = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        post(m_transport, std::move(body));
        lock.lock();
        // Lowered only after the post has ended; doing it at the pop would let one more event in
        // than the limit allows.
        --m_outstanding;
    }
}

tavo_shell::Answer track_dashboard_feature_view(DesktopAnalytics& analytics,
                                                const tavo_shell::Invocation& call,
                                                std::string_view version) {
    const std::string feature = TAVO_TRY(call.get_string("feature"));
    // A false answer has two causes the page cannot tell apart: another window asked, or the name
    // is unknown.
    if (call.window_label() != "dashboard") return false;
    return analytics.track_dashboard_feature_view(feature, version);
}

void register_analytics_commands(tavo_shell::CommandRegistry& registry,
                                 std::shared_ptr<DesktopAnalytics> analytics, std::string version) {
    // The command owns a share of the tracker and its own copy of the version. If the registry
    // drops the last share, that is where the sender thread is joined.
    registry.add_sync("track_dashboard_feature_view",
                      [analytics = std::move(analytics),
                       version = std::move(version)](const tavo_shell::Invocation& call) {
                          return track_dashboard_feature_view(*analytics, call, version);
                      });
}

}  // namespace tavo_overlay_lib::desktop_analytics
