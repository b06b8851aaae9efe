// The system's sheets an app hands content to: the mail composer, the
// Open-In menu of a document and the share (activity) sheet. They are
// records of what the app gave them, with a test-facing answer standing for
// the user: a composer finished with a result, an app chosen in the Open-In
// menu or none, an activity picked in the share sheet.
//
// - MailComposeViewController: canSendMail follows the device profile's
//   mail account; the finish callback gets 0 cancelled, 1 saved, 2 sent or
//   3 failed with the error's description. Finishing does not dismiss: the
//   app does, as on the platform.
// - DocumentInteractionController: presentOpenInMenuFromRect answers
//   whether an installed app accepts the document's type (UrlOpener's
//   registry of document types); the menu is then up until an app is chosen
//   or it is dismissed. A chosen app gets the file: willBegin, then
//   didEndSendingToApplication on the delegate.
// - ActivityViewController: items, excluded types with the platform's type
//   texts; a popover presentation controller (source view, rectangle and
//   permitted arrows) on a tablet from system version 8, none on a phone or
//   before 8. Picking an excluded type is refused.
//
// Owner: main. Delegates are held weakly; the runtime keeps a weak record
// of the visible Open-In menu and the last shown share sheet for the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/value.h"

namespace orv::platform::ui {

// MFMailComposeResult.
enum MailComposeResult : int {
  kMailComposeResultCancelled = 0,
  kMailComposeResultSaved = 1,
  kMailComposeResultSent = 2,
  kMailComposeResultFailed = 3,
};

class MailComposeViewController;

class MailComposeViewControllerDelegate {
 public:
  virtual ~MailComposeViewControllerDelegate() = default;
  virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller, int result,
                                                        const std::optional<std::string>& error) = 0;
};

class MailComposeViewController : public ViewController {
 public:
  struct Attachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
  };

  // Whether the device has a mail account set up.
  static bool canSendMail();

  std::weak_ptr<MailComposeViewControllerDelegate> mailComposeDelegate;

  void setSubject(std::string subject) { subject_ = std::move(subject); }
  const std::string& subject() const { return subject_; }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    html_ = isHTML;
  }
  const std::string& messageBody() const { return body_; }
  bool isHTML() const { return html_; }
  void addAttachmentData(std::string data, std::string mimeType, std::string fileName);
  const std::vector<Attachment>& attachments() const { return attachments_; }

  // The user ends the composer (tests and the driver): the delegate told.
  void finish(int result, const std::optional<std::string>& error = std::nullopt);
  bool finished() const { return finished_; }

  std::string kindName() const override { return "MailComposeViewController"; }

 private:
  std::string subject_;
  std::vector<std::string> to_;
  std::string body_;
  bool html_ = false;
  std::vector<Attachment> attachments_;
  bool finished_ = false;
};

class DocumentInteractionController;

class DocumentInteractionControllerDelegate {
 public:
  virtual ~DocumentInteractionControllerDelegate() = default;
  virtual void documentInteractionControllerWillBeginSendingToApplication(DocumentInteractionController&,
                                                                          const std::string& /*bundleId*/) {}
  virtual void documentInteractionControllerDidEndSendingToApplication(DocumentInteractionController&,
                                                                       const std::string& /*bundleId*/) {}
  virtual void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController&) {}
};

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
 public:
  // A file URL ("file://" and the path) or a plain path.
  static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(std::string url);
  explicit DocumentInteractionController(std::string url) : url_(std::move(url)) {}

  const std::string& URL() const { return url_; }
  void setUTI(std::string uti) { uti_ = std::move(uti); }
  const std::string& UTI() const { return uti_; }
  void setAnnotation(Value annotation) { annotation_ = std::move(annotation); }
  const Value& annotation() const { return annotation_; }
  std::weak_ptr<DocumentInteractionControllerDelegate> delegate;

  // The menu of the apps that accept the type; false (nothing shown) when
  // none does. `inView` must be in a window.
  bool presentOpenInMenuFromRect(const Rect& rect, View* inView, bool animated);
  void dismissMenuAnimated(bool animated);
  bool isMenuVisible() const { return visible_; }
  // What the menu lists and where it points while visible.
  const std::vector<std::string>& menuApplications() const { return apps_; }
  const Rect& menuRect() const { return rect_; }
  std::shared_ptr<View> menuView() const { return view_.lock(); }

  // The user chooses an app of the menu: false when the menu is not up or
  // does not list it.
  bool chooseApplication(const std::string& bundleId);

  // The visible Open-In menu of the installed runtime (null: none).
  static std::shared_ptr<DocumentInteractionController> visibleMenu();

 private:
  std::string url_;
  std::string uti_;
  Value annotation_;
  bool visible_ = false;
  std::vector<std::string> apps_;
  Rect rect_;
  std::weak_ptr<View> view_;
};

// The platform's activity types (their constant names as texts).
inline constexpr const char* kActivityTypePostToFacebook = "UIActivityTypePostToFacebook";
inline constexpr const char* kActivityTypePostToTwitter = "UIActivityTypePostToTwitter";
inline constexpr const char* kActivityTypePostToWeibo = "UIActivityTypePostToWeibo";
inline constexpr const char* kActivityTypeMessage = "UIActivityTypeMessage";
inline constexpr const char* kActivityTypeMail = "UIActivityTypeMail";
inline constexpr const char* kActivityTypePrint = "UIActivityTypePrint";
inline constexpr const char* kActivityTypeCopyToPasteboard = "UIActivityTypeCopyToPasteboard";
inline constexpr const char* kActivityTypeAssignToContact = "UIActivityTypeAssignToContact";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "UIActivityTypeSaveToCameraRoll";
inline constexpr const char* kActivityTypeAddToReadingList = "UIActivityTypeAddToReadingList";
inline constexpr const char* kActivityTypePostToFlickr = "UIActivityTypePostToFlickr";
inline constexpr const char* kActivityTypePostToVimeo = "UIActivityTypePostToVimeo";
inline constexpr const char* kActivityTypePostToTencentWeibo = "UIActivityTypePostToTencentWeibo";
inline constexpr const char* kActivityTypeAirDrop = "UIActivityTypeAirDrop";

// Where a sheet presented as a popover points.
class PopoverPresentationController {
 public:
  std::weak_ptr<View> sourceView;
  Rect sourceRect;
  unsigned permittedArrowDirections = 15;  // any
};

class ActivityViewController : public ViewController {
 public:
  // The built-in activities, in the order the sheet lists them.
  static const std::vector<std::string>& builtInActivityTypes();

  ActivityViewController(std::vector<Value> items, std::vector<std::string> applicationActivities = {});

  const std::vector<Value>& activityItems() const { return items_; }
  void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  // The built-in types less the excluded ones.
  std::vector<std::string> offeredActivityTypes() const;
  // Null on a phone and before system version 8.
  PopoverPresentationController* popoverPresentationController() { return popover_.get(); }

  // Told the picked type and whether it completed (nullopt: cancelled).
  std::function<void(const std::optional<std::string>& type, bool completed)> completionWithItemsHandler;

  // The user picks an offered type (or cancels with nullopt): the
  // completion told, then a presented sheet dismissed; false for a type
  // not offered.
  bool pick(const std::optional<std::string>& type);

  // The last share sheet that appeared in the installed runtime.
  static std::shared_ptr<ActivityViewController> lastShown();

  void viewDidLoad() override;
  std::string kindName() const override { return "ActivityViewController"; }

 private:
  std::vector<Value> items_;
  std::vector<std::string> excluded_;
  std::unique_ptr<PopoverPresentationController> popover_;
};

}  // namespace orv::platform::ui
