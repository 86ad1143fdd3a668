/*
 * Keeps workbooks in memory for tests. Save stores a sheet and its charts under a path, Load
 * copies the stored sheet back, and Exists checks whether a path is stored. Refuse makes Load fail
 * and FailSave makes Save fail; Loads and Saves count every call, including the failed ones.
 */
#pragma once
// A workbook store in memory: files are sheets by path.
#include <map>
#include <string>
#include <vector>

#include "tools/workbook.h"

namespace qv {

class TMemoryWorkbookStore : public IWorkbookStore {
 public:
  bool Exists(const std::string& path) override { return Files.count(path) != 0; }
  bool Load(const std::string& path, TSheet& sheet, std::string& error) override {
    ++Loads;
    if (Refuse) {
      error = "refused";
      return false;
    }
    // at() throws std::out_of_range when nothing was saved or placed under the path.
    sheet = Files.at(path);
    return true;
  }
  bool Save(const std::string& path, const TSheet& sheet, const std::vector<TChartSpec>& charts,
            std::string& error) override {
    ++Saves;
    if (FailSave) {
      error = "disk full";
      return false;
    }
    Files[path] = sheet;
    Charts[path] = charts;
    return true;
  }
  std::map<std::string, TSheet> Files;
  std::map<std::string, std::vector<TChartSpec>> Charts;
  bool Refuse = false;
  bool FailSave = false;
  int Loads = 0;
  int Saves = 0;
};

}  // namespace qv
