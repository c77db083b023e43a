// Who decides whether the user may change the firmware security settings.
#pragma once

#include <QString>

#include <functional>

namespace keelward {

enum class AuthorizationOutcome {
    kAuthorized,     // an administrator has authenticated
    kCancelled,      // the user dismissed the prompt, or the request was cancelled
    kDenied,         // the system's policy refuses this user
    kNoAgent,        // an administrator's password is needed, and nothing can ask for it
    kNotRegistered,  // the authority does not know the action (its policy is not installed)
    kUnavailable,    // the authority could not be reached or failed
};

class Authority {
public:
    using Completion = std::function<void(AuthorizationOutcome)>;

    virtual ~Authority() = default;
    // Asks for authorization, letting the authority prompt the user. `done` is
    // called once on the main thread, possibly before this returns; it is never
    // called after the authority has been destroyed.
    virtual void RequestAuthorization(Completion done) = 0;
    // Ends a pending request: its `done` is called with kCancelled (possibly
    // later). Does nothing when none is pending.
    virtual void CancelAuthorization() = 0;
    // Gives up what an authorization left behind (an administrator's
    // authentication kept for a while), so that the next request asks again.
    virtual void RevokeAuthorization() = 0;
    // The name of what is authorized (told with the lock button's unlocking).
    virtual QString DomainName() const = 0;
};

}  // namespace keelward
