/*
 * Ties a set of hub subscriptions to one owned handle. Raw changes go from the hub to a sink,
 * which is either the callback's wrapper or a debouncer that later passes its batches to that
 * wrapper. Dropping the handle destroys the PathWatch, which ends the subscriptions.
 */
#include "files/path_watch.hpp"

#include "files/debouncer.hpp"
#include "files/inotify_hub.hpp"

namespace vexil::files {

namespace {

// Hands raw changes on as they come.
class PathsSink final : public RawChangeSink {
public:
    explicit PathsSink(std::function<void(std::vector<std::string>)> on_paths)
        : on_paths_(std::move(on_paths)) {}
    void on_raw_changes(std::vector<std::string> paths) override { on_paths_(std::move(paths)); }

private:
    const std::function<void(std::vector<std::string>)> on_paths_;
};

// The subscriptions of one watch, ended with it.
class PathWatch {
public:
    PathWatch(std::shared_ptr<InotifyHub> hub, std::shared_ptr<RawChangeSink> sink,
              std::shared_ptr<Debouncer> debouncer)
        : hub_(std::move(hub)), sink_(std::move(sink)), debouncer_(std::move(debouncer)) {}
    ~PathWatch() {
        // Subscriptions end before the debouncer stops, so that the hub starts no new delivery to
        // a stopped debouncer.
        for (std::uint64_t id : subscriptions_)
            hub_->unsubscribe(id);
        if (debouncer_) debouncer_->stop();
    }
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    Status subscribe(const std::filesystem::path& root, bool recursive) {
        // The hub takes the sink as a weak pointer, so sink_ must keep it alive for as long as
        // changes are wanted.
        auto id = hub_->subscribe(root.string(), recursive, sink_);
        if (!id) return fail(id);
        subscriptions_.push_back(*id);
        return {};
    }

private:
    std::shared_ptr<InotifyHub> hub_;
    // What the hub delivers to: the sink of the callback, or the debouncer in front of it.
    std::shared_ptr<RawChangeSink> sink_;
    std::shared_ptr<Debouncer> debouncer_;
    std::vector<std::uint64_t> subscriptions_; // written before the watch is shared
};

} // namespace

Result<std::shared_ptr<void>> watch_paths(const std::vector<std::filesystem::path>& roots,
                                          bool recursive,
                                          std::optional<std::chrono::milliseconds> delay,
                                          std::function<void(std::vector<std::string>)> on_paths) {
    auto hub = InotifyHub::instance();
    if (!hub) return fail(hub);
    std::shared_ptr<RawChangeSink> sink = std::make_shared<PathsSink>(std::move(on_paths));
    std::shared_ptr<Debouncer> debouncer;
    if (delay) {
        // The lambda must copy sink: the variable is pointed at the debouncer below, and a
        // reference would send each batch back into the debouncer instead of to the callback.
        auto started = Debouncer::start(
            [sink](const std::vector<DebouncedChange>& changes) {
                std::vector<std::string> paths;
                for (const DebouncedChange& c : changes)
                    paths.push_back(c.path);
                sink->on_raw_changes(std::move(paths));
            },
            *delay);
        if (!started) return fail(started);
        debouncer = *started;
        sink = debouncer;
    }
    auto watch = std::make_shared<PathWatch>(*hub, sink, debouncer);
    // When a later root fails, returning drops watch, whose destructor ends the subscriptions
    // already made for earlier roots.
    for (const std::filesystem::path& root : roots)
        if (Status s = watch->subscribe(root, recursive); !s) return fail(s);
    // The untyped pointer still runs PathWatch's destructor, as shared_ptr keeps the deleter it
    // was created with.
    return std::shared_ptr<void>(std::move(watch));
}

} // namespace vexil::files
