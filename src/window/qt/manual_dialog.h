// The dialog in which the user installs an application by hand and then continues.
#pragma once

#include <QDialog>
#include <functional>

#include "core/manual_request.h"
#include "core/run/run_control.h"

class QLineEdit;
class QPushButton;

namespace gr::window {

class ManualDialog : public QDialog {
  Q_OBJECT
 public:
  // Shown at once above `parent`, whose controls the owner locks meanwhile; it never closes
  // itself. Closing it through its close button or Escape runs `on_cancel`, as its note says.
  // `open_url` opens the address in the browser and says whether that worked; when it did not,
  // `dialogs` tells the user to copy it.
  ManualDialog(QWidget* parent, const ManualRequest& info, std::function<void()> on_continue,
               std::function<void()> on_cancel, std::function<bool(const std::string&)> open_url,
               run::Dialogs& dialogs);

  QLineEdit* url_field() const { return url_; }
  QPushButton* open_button() const { return open_; }
  QPushButton* continue_button() const { return continue_; }
  QPushButton* cancel_button() const { return cancel_; }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void open_link();
  ManualRequest info_;
  std::function<void()> on_cancel_;
  std::function<bool(const std::string&)> open_url_;
  run::Dialogs& dialogs_;
  QLineEdit* url_;
  QPushButton* open_;
  QPushButton* continue_;
  QPushButton* cancel_;
};

}  // namespace gr::window
