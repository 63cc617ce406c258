#pragma once
// The theme dialog: picks the theme the program starts with next time.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>

#include "ui/framework/ApplicationTheme.h"
#include "ui/framework/FormBase.h"

class TForm_ApplicationTheme : public TForm_Base {
  Q_OBJECT
 public:
  // Resolves the theme manager from the program's container.
  explicit TForm_ApplicationTheme(QWidget* AOwner);
  TForm_ApplicationTheme(QWidget* AOwner, std::shared_ptr<ILyApplicationThemeManager> AThemeManager);

  QLabel* Label_ThemeList;
  QComboBox* ComboBox_ThemePicker;
  QLabel* Label_CurrentTheme;
  QLabel* Label_CurrentThemeName;
  QPushButton* Button_Ok;
  QPushButton* Button_Cancel;

 private:
  // Stores a newly chosen theme and says that it takes effect at the next start; then closes.
  void Accept();

  std::shared_ptr<ILyApplicationThemeManager> fThemeManager;
  std::string fShownTheme;  // the picker's choice when the dialog came up
};
