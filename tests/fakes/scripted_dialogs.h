/*
 * Each dialog call returns the answer the test put in a public field. MessageBox records its
 * arguments in Asked, and both file dialogs append their options to FileOptions. ChooseFolder
 * records nothing. OpenFile and SaveFile share ChosenFile, so a test cannot script them
 * differently.
 */
#pragma once
// Dialogs for tests: answer from a script and remember what was asked.
#include <optional>
#include <string>
#include <vector>

#include "base/dialogs.h"

namespace qv {

class TScriptedDialogs : public IDialogs {
 public:
  struct TAsked {
    TDialogKind Kind;
    std::string Text;
    TDialogButtons Buttons;
    std::string Caption;
  };

  TDialogAnswer MessageBox(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                           const std::string& caption) override {
    Asked.push_back({kind, text, buttons, caption});
    return Answer;
  }
  std::optional<std::string> OpenFile(const TFileDialogOptions& options) override {
    FileOptions.push_back(options);
    return ChosenFile;
  }
  std::optional<std::string> SaveFile(const TFileDialogOptions& options) override {
    FileOptions.push_back(options);
    return ChosenFile;
  }
  std::optional<std::string> ChooseFolder(const std::string& /*title*/,
                                          const std::string& /*initialDir*/) override {
    return ChosenFolder;
  }

  // Every message box gets this same answer, whatever buttons it offers.
  TDialogAnswer Answer = TDialogAnswer::Ok;
  std::optional<std::string> ChosenFile;
  std::optional<std::string> ChosenFolder;
  std::vector<TAsked> Asked;
  std::vector<TFileDialogOptions> FileOptions;
};

}  // namespace qv
