/*
 * Drives a view's chat panel. It holds the conversation lines, registers a render callback with
 * the view, and turns the send action into a StreamedChat request whose pieces are appended to the
 * last line. Every change goes through changed(), which refreshes the panel in the view and
 * notifies on_change listeners. A request's end runs ended(), which drops an empty answer and
 * raises a toast for every outcome but completed. reset() cancels without an end callback and
 * starts over from a new greeting.
 */
#include "app/ai/chat_panel.hpp"

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/document.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

namespace zv::app::ai {

namespace {

constexpr std::string_view built_in_marker = "Built-in analyst";

Html send_icon() {
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m22 2-7 20-4-9-9-4Z"/><path d="M22 2 11 13"/></svg>)");
}

Html bot_icon() {
    return Html::trusted_literal(
        R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 8V4H8"/><rect width="16" height="12" x="4" y="8" rx="2"/><path d="M2 14h2"/><path d="M20 14h2"/><path d="M15 13v2"/><path d="M9 13v2"/></svg>)");
}

// Only assistant lines written by the built-in analyst get the marker badge after their text.
Html render_line(const ChatLine& line) {
    const bool user = line.role == ChatLine::Role::user;
    Html marker;
    if (!user && line.built_in)
        marker = el("span", {{"class", "badge badge--neutral ai-chat__marker"}, {"data-testid", "ai-chat-builtin"}},
                    built_in_marker);
    return el(
        "div",
        {{"class",
          cls({{"ai-chat__message", true}, {"ai-chat__message--user", user}, {"ai-chat__message--assistant", !user}})},
         {"data-testid", user ? "ai-chat-user" : "ai-chat-assistant"}},
        el("p", {{"class", "ai-chat__text"}}, line.content), marker);
}

}  // namespace

ChatPanel::ChatPanel(View& view, ChatPanelOptions options) : view_(view), options_(std::move(options)) {
    // The greeting is the first line, so it is shown and also sent to the backend as the
    // assistant's first message.
    lines_.push_back({.role = ChatLine::Role::assistant, .content = options_.greeting});
    chat_ = std::make_unique<StreamedChat>(view.app().data.loop(), view.app().data.backend());
    // The render function belongs to the view, which ends together with this panel's page.
    view.panel(options_.name, [this] { return render(model()); });
}

ChatPanel::~ChatPanel() = default;

Html ChatPanel::render_panel() { return view_.render_panel(options_.name, {.class_name = "panel ai-chat-panel"}); }

ChatPanelModel ChatPanel::model() const {
    return {.title = options_.title,
            .symbol = options_.symbol,
            .placeholder = options_.placeholder,
            .lines = lines_,
            .streaming = streaming(),
            .available = chat_ != nullptr,
            .send_url = view_action_url(view_.id(), options_.name + "-send").str()};
}

Html ChatPanel::render(const ChatPanelModel& m) {
    std::vector<Html> lines;
    // An assistant line that is still empty is left out; this is the placeholder of an answer not
    // yet begun. User lines are always drawn.
    for (const auto& line : m.lines)
        if (!line.content.empty() || line.role == ChatLine::Role::user) lines.push_back(render_line(line));
    // While an answer streams, input and button are disabled and the button shows a spinner.
    // Without a chat client they stay disabled and a note explains why.
    const bool disabled = m.streaming || !m.available;
    Html button_face = m.streaming ? el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}) : send_icon();
    return el(
        "div", {{"class", "card ai-chat"}, {"data-testid", "ai-chat"}, {"aria-busy", m.streaming ? "true" : "false"}},
        el("div", {{"class", "card__header ai-chat__header"}},
           el("h3", {{"class", "card__title"}}, bot_icon(), el("span", {}, m.title),
              el("span", {{"class", "badge badge--outline"}, {"data-testid", "ai-chat-symbol"}}, m.symbol))),
        el("div", {{"class", "ai-chat__log"}, {"role", "log"}, {"aria-live", "polite"}, {"data-chat-log", true}},
           join(lines)),
        m.available ? Html()
                    : el("p", {{"class", "muted ai-chat__note"}}, "AI chat needs the backend, which is not connected."),
        el("form", {{"class", "ai-chat__form"}, {"hx-post", m.send_url}, {"hx-swap", "none"}, {"data-chat-form", true}},
           el("textarea", {{"class", "input ai-chat__input"},
                           {"name", "message"},
                           {"rows", "2"},
                           {"placeholder", m.placeholder},
                           {"aria-label", m.placeholder},
                           {"data-chat-input", true},
                           {"data-testid", "ai-chat-input"},
                           {"disabled", disabled}}),
           el("button",
              {{"type", "submit"},
               {"class", "btn btn--primary btn--icon ai-chat__send"},
               {"aria-label", "Send"},
               {"data-testid", "ai-chat-send"},
               {"disabled", disabled}},
              button_face)));
}

bool ChatPanel::handle_action(std::string_view action, const Form& form) {
    // Other actions go back to the page. This one counts as handled even when send ignores the
    // text, and a missing message field sends "", which is ignored.
    if (action != options_.name + "-send") return false;
    send(net::field(form, "message").value_or(""));
    return true;
}

void ChatPanel::send(std::string_view text) {
    const std::string question(base::trim(text));
    // Text is trimmed, so whitespace alone is ignored. A question sent while an answer streams is
    // dropped, not queued.
    if (question.empty() || streaming()) return;
    // Step 1: the question joins the conversation at once, and stays there whatever happens.
    lines_.push_back({.role = ChatLine::Role::user, .content = question});
    // Without a chat client the question still shows and ended() raises the failure toast. The
    // last line is then the user's, so nothing is popped.
    if (!chat_) {
        changed();
        return ended(ChatOutcome::failed);
    }
    // Step 2: the whole conversation shown, greeting included, goes with the symbol.
    boost::json::array messages;
    // The messages are built before the empty answer line exists, so the request carries the
    // greeting, earlier turns and the new question, but no blank assistant message.
    for (const auto& line : lines_)
        messages.push_back(
            {{"role", line.role == ChatLine::Role::user ? "user" : "assistant"}, {"content", line.content}});
    // Step 3: the answer grows in its own message after the question.
    lines_.push_back({.role = ChatLine::Role::assistant});
    // The callbacks hold a weak pointer, so once the panel is gone they do nothing instead of
    // touching its lines.
    const auto weak = weak_factory_.get_weak_ptr();
    chat_->start({.function = options_.function,
                  .body = boost::json::object{{"messages", std::move(messages)}, {"symbol", options_.symbol}}},
                 {.on_delta =
                      [weak](std::string_view piece, bool built_in) {
                          auto* self = weak.get();
                          if (!self || self->lines_.empty()) return;
                          // Pieces go to the last line, which is the placeholder pushed above.
                          // built_in stays set once any piece came from the built-in analyst.
                          auto& answer = self->lines_.back();
                          answer.content += piece;
                          answer.built_in = answer.built_in || built_in;
                          self->changed();
                      },
                  .on_end =
                      [weak](ChatOutcome outcome) {
                          if (auto* self = weak.get()) self->ended(outcome);
                      }});
    // This refresh shows the question and the disabled input before the first piece arrives.
    changed();
}

void ChatPanel::ended(ChatOutcome outcome) {
    // An answer that never started leaves no empty message behind.
    if (!lines_.empty() && lines_.back().role == ChatLine::Role::assistant && lines_.back().content.empty())
        lines_.pop_back();
    using V = TitledToast::Variant;
    // completed raises no toast, while each other outcome gets its own destructive toast. Every
    // case then refreshes, which enables the input again.
    switch (outcome) {
        case ChatOutcome::completed:
            break;
        case ChatOutcome::no_session:
            view_.toast(TitledToast{.title = "Authentication Required",
                                    .description = "Please log in to use AI features.",
                                    .variant = V::destructive});
            break;
        case ChatOutcome::session_expired:
            view_.toast(TitledToast{
                .title = "Session Expired", .description = "Please log in again.", .variant = V::destructive});
            break;
        case ChatOutcome::rate_limited:
            view_.toast(TitledToast{.title = "Rate Limit",
                                    .description = "Too many requests. Please try again later.",
                                    .variant = V::destructive});
            break;
        case ChatOutcome::failed:
            view_.toast(TitledToast{.title = "Error",
                                    .description = "Failed to get AI response. Please try again.",
                                    .variant = V::destructive});
            break;
    }
    changed();
}

void ChatPanel::reset(std::string symbol, std::string greeting, std::string placeholder) {
    // cancel calls no end callback, so a running answer's text goes with the old lines and no
    // toast appears.
    if (chat_) chat_->cancel();
    options_.symbol = std::move(symbol);
    options_.greeting = std::move(greeting);
    options_.placeholder = std::move(placeholder);
    lines_.clear();
    lines_.push_back({.role = ChatLine::Role::assistant, .content = options_.greeting});
    changed();
}

void ChatPanel::changed() {
    view_.refresh(options_.name);
    changed_.notify();
}

}  // namespace zv::app::ai
