#pragma once
// The privilege checks that the decode driver's commands make, behind a
// seam: the window puts the user object behind it, the command-line decoder
// passes every check.
namespace qv {

class TUserSession;

class IActionPrivileges {
 public:
  virtual ~IActionPrivileges() = default;
  // Each check shows the privilege warning itself when it refuses.
  virtual bool RequireOperator() = 0;
  virtual bool RequireDecoderRights() = 0;
};

// The checks of the logged-in user.
class TUserPrivileges : public IActionPrivileges {
 public:
  explicit TUserPrivileges(TUserSession& user) : user_(user) {}
  bool RequireOperator() override;
  bool RequireDecoderRights() override;

 private:
  TUserSession& user_;
};

// Every check passes: the command-line decoder, which runs as the operator
// who starts it.
class TNoPrivilegeChecks : public IActionPrivileges {
 public:
  bool RequireOperator() override { return true; }
  bool RequireDecoderRights() override { return true; }
};

}  // namespace qv
