// Owner: main.
#include "app/store/app_information_cell.h"

#include <algorithm>
#include <cctype>

#include "app/kit/style.h"
#include "app/store/app_detail_cells_geometry.h"
#include "platform/bundle.h"

namespace orv::app {

namespace {

constexpr ui::Color kInformationSeparatorColor{200 / 255.0, 200 / 255.0, 200 / 255.0, 1};
constexpr ui::Color kInformationKeyColor{0.5, 0.5, 0.5, 1};

// Both value lines share this look. The grey set here is only the base colour, as the attributed
// runs bring their own.
std::shared_ptr<ui::Label> informationLineLabel() {
  auto label = ui::make<ui::Label>();
  label->setFont(ui::Font::systemFont(15));
  label->setBackgroundColor(ui::Color::white());
  label->setTextColor(kInformationKeyColor);
  return label;
}

// The key's text in grey directly followed by the value in black.
std::vector<ui::AttributedRun> informationKeyAndValue(const char* key, const platform::Value& value) {
  return {{platform::Bundle::main().localizedString(key), kInformationKeyColor, std::nullopt},
          {appFieldText(value), ui::Color::black(), std::nullopt}};
}

}  // namespace

// Only strings are looked into, and the match is exact: "null" counts as missing, while "NULL", a
// single space or a number counts as a value and is shown.
bool AppInformationCell::isMissingValue(const platform::Value& value) {
  if (value.isNull()) return true;
  if (value.type() != platform::Value::Type::kString) return false;
  return value.asString().empty() || value.asString() == "null";
}

// Builds the subviews once for the life of the cell. The heading text is fixed here; a later
// updateWithModel changes only the two value lines.
AppInformationCell::AppInformationCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
  selectionStyle = ui::TableViewCellSelectionStyle::kNone;

  lineView_ = ui::make<ui::View>();
  lineView_->setBackgroundColor(kInformationSeparatorColor);
  addSubview(lineView_);

  informationLabel_ = ui::make<ui::Label>();
  informationLabel_->setFont(ui::Font::systemFont(16));
  informationLabel_->setBackgroundColor(ui::Color::white());
  informationLabel_->setText(platform::Bundle::main().localizedString("APPSTORE_APP_MESSAGE"));
  addSubview(informationLabel_);

  contactLabel_ = informationLineLabel();
  contactLabel_->setIdentifier("AppInformationCell.contactLabel");
  addSubview(contactLabel_);
  orgnizeLabel_ = informationLineLabel();
  orgnizeLabel_->setIdentifier("AppInformationCell.orgnizeLabel");
  addSubview(orgnizeLabel_);
}

// A null model gives two null values, so the next layout hides both lines and no text of an
// earlier model stays visible on a reused cell.
void AppInformationCell::updateWithModel(const AppListModelPtr& model) {
  appContact_ = model ? model->appContacts() : platform::Value();
  const platform::Value org = model ? model->orgNames() : platform::Value();
  // An organisation that is not a string leaves this empty, so it cannot match "root" and is
  // passed on unchanged.
  std::string lower = org.type() == platform::Value::Type::kString ? org.asString() : std::string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The lowered copy serves the comparison alone. "Root" and "ROOT" both become the localized
  // name, while "Sales" is shown with its own capitals.
  orgName_ =
      lower == "root" ? platform::Value(platform::Bundle::main().localizedString("APPSTORE_DETAIL_ORGNAME_ROOT")) : org;
  // The text is set even for a missing value; hiding the line is left to layoutSubviews.
  contactLabel_->setAttributedText(informationKeyAndValue("APPSTORE_APP_MAINTAINEDBY", appContact_));
  orgnizeLabel_->setAttributedText(informationKeyAndValue("APPSTORE_APP_TARGETDEPT", orgName_));
  // Visibility and frames are worked out from the stored values in layoutSubviews, so new values
  // need a new layout pass.
  setNeedsLayout();
}

void AppInformationCell::layoutSubviews() {
  const bool contactShown = !isMissingValue(appContact_);
  const bool orgShown = !isMissingValue(orgName_);
  // The same two flags drive the layout and the hiding below, so a frame is present exactly when
  // its line is shown. A hidden line keeps its earlier frame.
  const auto layout = detail_cells::informationLayout(frame().width(), bounds().width(), contactShown, orgShown,
                                                      UnificationOfStyle::USSharedStyle().theMinLineWidth());
  lineView_->setFrame(layout.separator);
  informationLabel_->setFrame(layout.title);
  contactLabel_->setHidden(!contactShown);
  if (layout.contact) contactLabel_->setFrame(*layout.contact);
  orgnizeLabel_->setHidden(!orgShown);
  if (layout.organisation) orgnizeLabel_->setFrame(*layout.organisation);
  // Once hidden, the title and separator stay hidden on later fills.
  if (layout.titleHidden) {
    informationLabel_->setHidden(true);
    lineView_->setHidden(true);
  }
}

}  // namespace orv::app
