// The AI chat panel that live views embed (the crypto page's AI Crypto Analysis, the stock
// page's AI Stock Analysis): a conversation that starts with a greeting, a multi-line input
// (Enter sends, Shift+Enter breaks the line), input and button disabled while an answer
// streams, the answer pushed as it grows, and the outcome toasts of a failed request. Answers
// of the backend's built-in analyst carry a "Built-in analyst" marker. Every message is text.
//
//   chat_ = std::make_unique<ai::ChatPanel>(view, ai::ChatPanelOptions{
//       .name = "crypto-chat", .function = "analyze-btc", .title = "AI Crypto Analysis", .symbol = "BTC",
//       .greeting = "Hi! ...", .placeholder = "Ask about BTC market dynamics, technicals, or trends..."});
//   Html html = chat_->render_panel();                   // in the page's render
//   if (chat_->handle_action(name, form)) return;        // in the page's on_action
#pragma once

#include "app/ai/streamed_chat.hpp"
#include "app/ui/html.hpp"
#include "app/ui/view.hpp"
#include "base/listeners.hpp"
#include "base/weak_ptr.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app::ai {

struct ChatPanelOptions {
    std::string name;         ///< the panel's name in its view; its action is name + "-send"
    std::string function;     ///< the backend function that answers ("analyze-btc")
    std::string title;        ///< "AI Crypto Analysis"
    std::string symbol;       ///< the tag beside the title and the request's `symbol`
    std::string greeting;     ///< the assistant's first message
    std::string placeholder;  ///< the input's placeholder
};

struct ChatLine {
    enum class Role { user, assistant };
    Role role = Role::user;
    std::string content;
    bool built_in = false;  ///< written by the backend's built-in analyst
};

/// What the panel shows; render() draws it.
struct ChatPanelModel {
    std::string title;
    std::string symbol;
    std::string placeholder;
    std::vector<ChatLine> lines;
    bool streaming = false;
    bool available = true;  ///< false without a backend to ask
    std::string send_url;   ///< the view's action address for sending
};

class ChatPanel {
public:
    /// Registers the panel with `view`; the panel must live as long as the view (it belongs
    /// to the view's page).
    ChatPanel(View& view, ChatPanelOptions options);
    ~ChatPanel();
    ChatPanel(const ChatPanel&) = delete;
    ChatPanel& operator=(const ChatPanel&) = delete;

    /// The panel inside its wrapper, for the page's render.
    [[nodiscard]] Html render_panel();
    /// Handles this panel's action (true) or leaves it to the page (false).
    bool handle_action(std::string_view action, const Form& form);
    /// Sends a question (what Enter and the send button do). Empty text and a question
    /// while an answer streams are ignored.
    void send(std::string_view text);
    /// A new symbol: the running answer stops and the conversation starts again with the
    /// new greeting.
    void reset(std::string symbol, std::string greeting, std::string placeholder);

    [[nodiscard]] const std::vector<ChatLine>& lines() const { return lines_; }
    [[nodiscard]] bool streaming() const { return chat_ && chat_->running(); }
    [[nodiscard]] const ChatPanelOptions& options() const { return options_; }
    /// Called after every change the panel pushes (a new piece of the answer, the end).
    [[nodiscard]] base::Subscription on_change(std::function<void()> fn) { return changed_.add(std::move(fn)); }

    [[nodiscard]] ChatPanelModel model() const;
    [[nodiscard]] static Html render(const ChatPanelModel& model);

private:
    void changed();
    void ended(ChatOutcome outcome);

    View& view_;
    ChatPanelOptions options_;
    std::vector<ChatLine> lines_;
    std::unique_ptr<StreamedChat> chat_;
    base::Listeners<> changed_;
    base::WeakPtrFactory<ChatPanel> weak_factory_{this};
};

}  // namespace zv::app::ai
