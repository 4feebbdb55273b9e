/*
 * Runs a PdSourceModel on its own thread against a TypecPort, with time in milliseconds since
 * epoch_. Port callbacks and the public setters drive the model under mutex_ and then wake the
 * thread. The model's Outputs never call the port directly; they queue closures in outputs_, which
 * run() executes with mutex_ released, so the port is always called without the lock held. start
 * must come before anything time-driven happens or queued output is delivered. The destructor
 * stops the thread and detaches from the port.
 */
#include "pd_source_runner.h"

namespace board {

PdSourceRunner::PdSourceRunner(TypecPort& port, std::function<void(unsigned)> vbus, PdSourceModel::Timing timing)
    : port_(port), vbus_(std::move(vbus)),
      model_(PdSourceModel::Outputs{
                 [this](const std::vector<uint8_t>& m) { outputs_.push_back([this, m] { port_.send_to_board(m); }); },
                 [this] { outputs_.push_back([this] { port_.hard_reset_to_board(); }); },
                 [this](unsigned mv) {
                     // Each output is captured by value, so the closure still holds the right
                     // message or voltage when run() executes it later.
                     outputs_.push_back([this, mv] {
                         if(vbus_) vbus_(mv);
                     });
                 }},
             timing) {
    TypecPort::FarEnd end;
    end.message = [this](const std::vector<uint8_t>& m) {
        std::lock_guard lock(mutex_);
        // The count is taken before the message so that answered_ is woken only when a
        // Get_Sink_Cap answer or refusal actually arrived.
        unsigned answers = model_.sink_answers();
        model_.receive(m, now());
        if(model_.sink_answers() != answers) answered_.notify_all();
        wake_.notify_all();
    };
    end.hard_reset = [this] {
        std::lock_guard lock(mutex_);
        model_.hard_reset_received(now());
        wake_.notify_all();
    };
    end.cable = [this](bool attached) {
        std::lock_guard lock(mutex_);
        if(attached)
            model_.attach(now());
        else
            model_.detach();
        wake_.notify_all();
    };
    port_.set_far_end(end);
    // The port gets the model's starting advertisement, which is 3 for a PD source.
    port_.set_advertisement(model_.advertisement());
}

PdSourceRunner::~PdSourceRunner() {
    stop();
    // After the thread has stopped, the port's callbacks are cleared so they no longer reach this
    // object.
    port_.set_far_end({});
}

uint64_t PdSourceRunner::now() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

void PdSourceRunner::start() {
    std::lock_guard lock(mutex_);
    if(running_) return;
    running_ = true;
    // Clearing stopping_ lets a stopped runner start again.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void PdSourceRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        if(!running_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined outside the lock, because run() needs mutex_ to see stopping_ and leave its loop.
    // Outputs still queued are then dropped.
    thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
    outputs_.clear();
}

void PdSourceRunner::run() {
    std::unique_lock lock(mutex_);
    while(!stopping_) {
        model_.tick(now());
        // Each queued output runs unlocked, so port calls can come back into this runner. Other
        // threads may change the model between two outputs.
        while(!outputs_.empty()) {
            std::function<void()> out = std::move(outputs_.front());
            outputs_.pop_front();
            lock.unlock();
            out();
            lock.lock();
        }
        if(stopping_) break;
        auto next = model_.next_deadline();
        // A deadline that has already passed is ticked again at once, without waiting.
        if(next && *next <= now()) continue;
        // Waits until the next deadline, or indefinitely when none is set. Any notification,
        // including a spurious one, simply leads to another tick.
        if(next)
            wake_.wait_for(lock, std::chrono::milliseconds(*next - now()));
        else
            wake_.wait(lock);
    }
}

void PdSourceRunner::set_capabilities(std::vector<pd::Capability> caps) {
    {
        std::lock_guard lock(mutex_);
        model_.set_capabilities(std::move(caps), now());
        wake_.notify_all();
    }
    // A PD source always advertises level 3 (3.0 A), as the model's advertisement() does.
    port_.set_advertisement(3);
}

void PdSourceRunner::set_plain(unsigned level) {
    {
        std::lock_guard lock(mutex_);
        model_.set_plain(level);
        wake_.notify_all();
    }
    port_.set_advertisement(level);
}

void PdSourceRunner::set_revision(uint8_t revision) {
    std::lock_guard lock(mutex_);
    model_.set_revision(revision);
}

bool PdSourceRunner::hard_reset() {
    std::lock_guard lock(mutex_);
    bool done = model_.send_hard_reset(now());
    wake_.notify_all();
    return done;
}

bool PdSourceRunner::ask_sink_capabilities(std::chrono::milliseconds wait, std::vector<pd::Capability>* caps,
                                           std::string* error) {
    std::unique_lock lock(mutex_);
    unsigned answers = model_.sink_answers();
    if(!model_.ask_sink_capabilities(now())) {
        *error = "no PD contract to ask on (or an exchange is under way)";
        return false;
    }
    // The Get_Sink_Cap bytes are only queued, so run() has to wake and deliver them before any
    // answer can come.
    wake_.notify_all();
    // wait_for releases mutex_ while waiting and returns true once the answer count has changed.
    if(!answered_.wait_for(lock, wait, [&] { return model_.sink_answers() != answers; })) {
        *error = "the sink did not answer";
        return false;
    }
    *caps = model_.sink_capabilities();
    // An empty list means Reject or Not_Supported, or a reply in which no object decoded.
    if(caps->empty()) {
        *error = "the sink refused";
        return false;
    }
    return true;
}

PdSourceModel::Contract PdSourceRunner::contract() const {
    std::lock_guard lock(mutex_);
    return model_.contract();
}

std::string PdSourceRunner::describe() const {
    std::lock_guard lock(mutex_);
    // Indexed by the plain advertisement level, 1 to 3.
    static const char* const kLevels[] = {"", "default", "1500 mA", "3000 mA"};
    std::string text;
    PdSourceModel::Contract c = model_.contract();
    if(c.position != 0)
        text = "pd: " + std::to_string(c.mv) + " mV " + std::to_string(c.ma) + " mA (object " +
               std::to_string(c.position) + ")";
    else
        text = "pd: none";
    if(model_.is_pd())
        text += "; caps " + pd::capabilities_format(model_.capabilities());
    else
        text += "; plain Type-C source, " + std::string(kLevels[model_.advertisement()]);
    text += model_.attached() ? "; attached" : "; detached";
    text += "; hard resets sent " + std::to_string(model_.hard_resets());
    return text;
}

std::string PdSourceRunner::contract_token() const {
    std::lock_guard lock(mutex_);
    PdSourceModel::Contract c = model_.contract();
    if(c.position == 0) return "none";
    // For example, a 9 V 3 A contract on object 2 reads 9000mV,3000mA,object2.
    return std::to_string(c.mv) + "mV," + std::to_string(c.ma) + "mA,object" + std::to_string(c.position);
}

} // namespace board
