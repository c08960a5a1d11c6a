#pragma once
// Anonymous usage events: "desktop_app_launched" once per start and
// "desktop_dashboard_feature_viewed" when the dashboard opens one of its views, posted to the
// usage-event service's capture address. Nothing waits for the answer and nothing is retried.
//
// The endpoint and the project key are build settings (TAVO_ANALYTICS_ENDPOINT,
// TAVO_ANALYTICS_KEY), empty by default: without an https endpoint and a well-formed key no
// event leaves the process. One sender thread, "tavo-analytics", started by the first event,
// posts the bodies one after another; at most 16 are outstanding, later ones are dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/command_registry.hpp"

namespace tavo_overlay_lib::desktop_analytics {

inline constexpr std::size_t k_max_outstanding = 16;
inline constexpr std::string_view k_launch_event = "desktop_app_launched";
inline constexpr std::string_view k_feature_event = "desktop_dashboard_feature_viewed";

struct TransportConfig {
    std::string endpoint_base;  // scheme and host, no trailing slash
    std::string api_key;        // three lower-case letters, "_", 44 ASCII letters and digits
    std::chrono::milliseconds timeout{2'000};  // one request, all in
    std::string ca_file;  // empty: the system's certificate authorities (tests trust their own)

    // The build's settings.
    static TransportConfig from_build();
    // An https endpoint and a key of the right form; otherwise nothing is sent.
    bool can_send() const;
};

bool is_valid_api_key(std::string_view key);
// One of the ten dashboard view names, exactly as written.
bool is_dashboard_feature(std::string_view name);

// The event body; its keys are sorted by name when written.
nlohmann::json build_event(std::string_view distinct_id, std::string_view event,
                           std::string_view version, std::optional<std::string_view> feature,
                           std::string_view api_key);

class DesktopAnalytics {
public:
    // A fresh random distinct id; no thread yet.
    explicit DesktopAnalytics(TransportConfig transport);
    // Stops the sender: queued events are dropped, one in flight ends within its time-out.
    ~DesktopAnalytics();
    DesktopAnalytics(const DesktopAnalytics&) = delete;
    DesktopAnalytics& operator=(const DesktopAnalytics&) = delete;

    const std::string& distinct_id() const { return m_distinct_id; }
    const TransportConfig& transport() const { return m_transport; }

    // The launch event, the first time only; true when this call was the first.
    bool track_launch(std::string_view version);
    // False, sending nothing, for a name that is not a dashboard view; true otherwise.
    bool track_dashboard_feature_view(std::string_view feature, std::string_view version);
    // Queues one body and returns at once; dropped when sending is off, the queue is full or the
    // sender thread cannot start.
    void send(nlohmann::json body);

private:
    void run();

    const TransportConfig m_transport;
    const std::string m_distinct_id;
    std::atomic<bool> m_launched{false};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::size_t m_outstanding = 0;  // queued plus the one being sent
    bool m_stopping = false;
    std::thread m_thread;
};

// Command `track_dashboard_feature_view` ("feature": text): false from any window but
// "dashboard"; never refused.
tavo_shell::Answer track_dashboard_feature_view(DesktopAnalytics& analytics,
                                                const tavo_shell::Invocation& call,
                                                std::string_view version);
void register_analytics_commands(tavo_shell::CommandRegistry& registry,
                                 std::shared_ptr<DesktopAnalytics> analytics, std::string version);

}  // namespace tavo_overlay_lib::desktop_analytics
