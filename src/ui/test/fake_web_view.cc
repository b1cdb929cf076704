/*
 * Plays the window and its page in memory, with two sides meeting in one object. The application
 * binds handlers and evaluates scripts; the test calls those handlers and waits for what was
 * evaluated. Calls from the test become tasks that the loop runs one at a time on the window
 * thread, while evaluated scripts are decoded and recorded at once. One mutex guards the queue,
 * the handlers and the records, and one condition variable wakes both the loop and the waiting
 * test. Closing the window ends the loop and drops what is still queued.
 */
#include "ui/test/fake_web_view.h"

#include <future>
#include <utility>

#include "protocol/json.h"

namespace ui::testing {
namespace {

// "window.NAME && window.NAME(ARGS);" to NAME and ARGS.
bool ParseCall(const std::string& script, std::string* global, std::string* args) {
  const std::string prefix = "window.";
  if (script.rfind(prefix, 0) != 0) return false;
  const size_t amp = script.find(" && window.");
  if (amp == std::string::npos) return false;
  *global = script.substr(prefix.size(), amp - prefix.size());
  // The guard and the call must name the same global: "window.f && window.f(1,2);" gives "f" and
  // "1,2", while "window.f && window.g(1);" is refused.
  const std::string call = " && window." + *global + "(";
  if (script.compare(amp, call.size(), call) != 0) return false;
  const size_t start = amp + call.size();
  // The length check keeps the closing ");" from overlapping the opening parenthesis, so the
  // length computed below can't go under zero. A call without arguments just passes and gives an
  // empty text.
  if (script.size() < start + 2 || script.compare(script.size() - 2, 2, ");") != 0) return false;
  *args = script.substr(start, script.size() - 2 - start);
  return true;
}

}  // namespace

base::Result<std::string> FakePage::Call(const std::string& name, const std::string& args,
                                         std::chrono::milliseconds timeout) {
  // Shared with the task and the reply, because either may still use it after this call has timed
  // out and returned.
  auto answer = std::make_shared<std::promise<base::Result<std::string>>>();
  auto got = answer->get_future();
  Post([this, name, args, answer] {
    platform::WebView::Handler handler;
    {
      // Held only for the lookup. The handler runs unlocked, since it may evaluate a script or set
      // the clipboard, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = handlers_.find(name);
      if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
      answer->set_value(base::Error::New(name + " is not defined"));
      return;
    }
    auto once = std::make_shared<bool>(false);
    handler(args, [answer, once](base::Result<std::string> json) {
      // A promise accepts one value and throws on a second, so later replies are ignored and the
      // first one counts.
      if (*once) return;
      *once = true;
      answer->set_value(std::move(json));
    });
  });
  // Also the outcome after the window has closed, when the task is dropped unrun. Calling this on
  // the window thread would block the very loop that has to run the task.
  if (got.wait_for(timeout) != std::future_status::ready) {
    return base::Error::New(name + ": no answer");
  }
  return got.get();
}

nlohmann::json FakePage::WaitState(const std::function<bool(const nlohmann::json&)>& pred,
                                   std::chrono::milliseconds timeout, int from) {
  std::unique_lock<std::mutex> lock(mu_);
  // With three pushes and the default, the search starts at index 2, so a state pushed before the
  // call can still match; with none it starts at 0.
  size_t next = from >= 0 ? static_cast<size_t>(from) : states_.empty() ? 0 : states_.size() - 1;
  nlohmann::json found;
  // The position survives wakeups, so each state is tested once. The predicate runs with the mutex
  // held and must not call this page's locking methods.
  cv_.wait_for(lock, timeout, [&] {
    for (; next < states_.size(); ++next) {
      if (pred(states_[next])) {
        found = states_[next];
        return true;
      }
    }
    return false;
  });
  return found;
}

nlohmann::json FakePage::LastState() {
  std::lock_guard<std::mutex> lock(mu_);
  return states_.empty() ? nlohmann::json() : states_.back();
}

int FakePage::StateCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(states_.size());
}

bool FakePage::WaitToast(const std::string& text, bool is_error,
                         std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // The records are searched before any waiting, so a toast from earlier in the test matches at
  // once.
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : evals_) {
      // The size check comes before the indexing: arguments that failed to parse are kept as a
      // JSON string, whose size is 1.
      if (e.global == "__corvaneToast" && e.args.size() == 2 && e.args[0] == text &&
          e.args[1] == is_error) {
        return true;
      }
    }
    return false;
  });
}

nlohmann::json FakePage::WaitEval(const std::string& global, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  nlohmann::json found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : evals_) {
      // The oldest matching call wins. One without arguments returns an empty array, which differs
      // from the null of a timeout.
      if (e.global == global) {
        found = e.args;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<PageEval> FakePage::Evals() {
  std::lock_guard<std::mutex> lock(mu_);
  return evals_;
}

std::string FakePage::Transcript() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& e : evals_) {
    if (e.global == "__corvaneState") {
      // A state is cut down to a few fields to keep its line short; a missing key prints as empty,
      // or as 0 for hostOnline.
      out += "state view=" + e.args[0].value("view", "") +
             " authMode=" + e.args[0].value("authMode", "") +
             " authError=" + e.args[0].value("authError", "") +
             " hostMessage=" + e.args[0].value("hostMessage", "") +
             " hostOnline=" + (e.args[0].value("hostOnline", false) ? "1" : "0") +
             " statusText=" + e.args[0].value("statusText", "") + "\n";
    } else {
      out += e.global + " " + e.args.dump() + "\n";
    }
  }
  return out;
}

void FakePage::UserClose() {
  // Only queues the request, so the window may still be open on return.
  Post([this] { RequestClose(); });
}

void FakePage::RunOnWindowThread(const std::function<void()>& task) {
  // Shared so that a task that runs after the wait has given up still has a valid promise to set.
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  Post([task, done] {
    task();
    done->set_value();
  });
  f.wait_for(std::chrono::seconds(20));
}

std::string FakePage::Clipboard() {
  std::lock_guard<std::mutex> lock(mu_);
  return clipboard_;
}

bool FakePage::Hidden() {
  std::lock_guard<std::mutex> lock(mu_);
  return hidden_;
}

bool FakePage::Ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return destroyed_;
}

bool FakePage::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return destroyed_; });
}

void FakePage::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After the close nothing would run the task, so it is dropped without a sign to the caller.
    if (destroyed_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void FakePage::RunLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return destroyed_ || !tasks_.empty(); });
      // Closing takes precedence over queued work: tasks behind the one that closed the window
      // never run.
      if (destroyed_) {
        tasks_.clear();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may post more tasks or evaluate scripts.
    task();
  }
}

void FakePage::RequestClose() {
  // Runs on the window thread, as the close message's handling does.
  const bool keep = on_close_request && on_close_request();
  // The hook returns true to keep the window open; with no hook set the window closes. It is
  // called before the lock is taken, so it can hide the window.
  if (keep) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    destroyed_ = true;
  }
  cv_.notify_all();
}

void FakePage::Bind(const std::string& name, platform::WebView::Handler handler, base::Error* err) {
  std::lock_guard<std::mutex> lock(mu_);
  // A duplicate name leaves the first handler in place. The error is written only on failure, so
  // the caller passes in an empty one.
  if (!handlers_.emplace(name, std::move(handler)).second) {
    *err = base::Error::New(name + " is bound already");
  }
}

void FakePage::Eval(const std::string& script) {
  std::string global, args;
  PageEval e;
  if (!ParseCall(script, &global, &args)) {
    // An unrecognised script is recorded whole behind a question mark, with null arguments, so it
    // still shows in the transcript.
    e.global = "?" + script;
  } else {
    e.global = global;
    // The brackets turn an argument list into one JSON value: "hi",true becomes an array of two.
    auto parsed = protocol::ParseJSON("[" + args + "]");
    e.args = parsed.ok() ? *parsed : nlohmann::json("unparsed: " + args);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken under the same lock as the record, so a test can tell whether the text was copied
    // before this call.
    e.clipboard = clipboard_;
    // Only a state call with exactly one argument counts as a push; others stay in the general
    // record alone.
    if (e.global == "__corvaneState" && e.args.is_array() && e.args.size() == 1) {
      states_.push_back(e.args[0]);
    }
    evals_.push_back(std::move(e));
  }
  cv_.notify_all();
}

void FakePage::SetClipboard(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  clipboard_ = text;
}

void FakePage::SetHidden(bool hidden) {
  std::lock_guard<std::mutex> lock(mu_);
  hidden_ = hidden;
}

base::Error FakeWebView::Bind(const std::string& name, Handler handler) {
  base::Error err;
  page_->Bind(name, std::move(handler), &err);
  return err;
}

void FakeWebView::ToggleMaximize() {
  maximized = !maximized;
  // The flag is flipped first, so the hook gets the new value, and it runs on the caller's thread
  // before this returns.
  if (page_->on_maximized_change) page_->on_maximized_change(maximized);
}

}  // namespace ui::testing
