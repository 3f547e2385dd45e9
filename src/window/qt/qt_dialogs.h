// Message boxes and pickers with Qt: the dialogs the run control asks for in the real window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "core/run/run_control.h"

namespace gr::window {

class QtDialogs : public run::Dialogs {
 public:
  // Boxes are owned by the open application-modal dialog, if any, else by `owner`.
  explicit QtDialogs(QWidget* owner) : owner_(owner) {}
  void error(const std::string& title, const std::string& text) override;
  void information(const std::string& title, const std::string& text) override;
  bool question(const std::string& title, const std::string& text) override;
  std::optional<std::string> pick_file(const std::string& title,
                                       const std::vector<Filter>& filters) override;
  std::optional<std::string> pick_folder() override;

 private:
  QWidget* owner() const;
  QPointer<QWidget> owner_;
};

}  // namespace gr::window
