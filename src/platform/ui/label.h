// Labels, image views and the activity indicator.
//
// Owner: main. Label sizes come from the runtime's TextMeasurer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

// One run of a label's attributed text: its own colour and, when set, its
// own font (else the label's).
struct AttributedRun {
  std::string text;
  Color color = Color::black();
  std::optional<Font> font;
  bool operator==(const AttributedRun&) const = default;
};

class Label : public View {
 public:
  explicit Label(const Rect& frame = {});

  // The plain text, or the runs' texts joined.
  const std::string& text() const { return text_; }
  // Plain text in the label's font and colour; drops attributed runs.
  void setText(std::string text);
  // Runs measured and drawn as one text (wrapping across runs); empty when
  // the label shows plain text.
  const std::vector<AttributedRun>& attributedText() const { return runs_; }
  void setAttributedText(std::vector<AttributedRun> runs);
  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  const std::optional<Color>& highlightedTextColor() const { return highlightedColor_; }
  void setHighlightedTextColor(std::optional<Color> c) { highlightedColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  // 0: as many lines as the text needs.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode m);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

  // The text's size within `size` (a zero side is unbounded), at most
  // numberOfLines lines, rounded up to whole points.
  Size sizeThatFits(Size size) const override;
  std::string accessibleText() const override { return text_; }

 private:
  std::string text_;
  std::vector<AttributedRun> runs_;
  Font font_ = Font::systemFont(17);
  Color textColor_ = Color::black();
  std::optional<Color> highlightedColor_;
  bool highlighted_ = false;
  TextAlignment alignment_ = TextAlignment::kNatural;
  int lines_ = 1;
  LineBreakMode lineBreak_ = LineBreakMode::kTruncateTail;
  bool enabled_ = true;
};

class ImageView : public View {
 public:
  explicit ImageView(std::shared_ptr<Image> image = nullptr);
  explicit ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
  const std::shared_ptr<Image>& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(std::shared_ptr<Image> image) { highlightedImage_ = std::move(image); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  // The image on show (the highlighted one while highlighted, when set).
  std::shared_ptr<Image> currentImage() const;
  // The image's size.
  Size sizeThatFits(Size size) const override;

 private:
  std::shared_ptr<Image> image_;
  std::shared_ptr<Image> highlightedImage_;
  bool highlighted_ = false;
};

enum class ActivityIndicatorStyle { kWhiteLarge, kWhite, kGray };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::kWhite);

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle s) { style_ = s; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);

 private:
  ActivityIndicatorStyle style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace orv::platform::ui
