// zelvi-cli doctor: why this device and the others on the LAN do or do not find each other.
#include "commands.h"
#include "doctor_format.h"
#include "exit_codes.h"
#include "host_defaults.h"

#include "zelvipipe/diagnosis.h"
#include "zelvipipe/text.h"

namespace zelvi::cli {

int runDoctor(CommandContext& ctx)
{
    // Never the node key: a daemon of this host may be using it, and the doctor's links must not
    // replace the daemon's at its peers.
    std::string note;
    auto lease = IdentityLease::acquire(std::nullopt, true, &note);
    if (!lease) {
        ctx.out.error(lease.error().message());
        return kExitFailure;
    }
    ctx.identity = std::move(*lease);

    zelvipipe::DiagnosisConfig cfg;
    cfg.Identity = ctx.identity->identity();
    cfg.Alias = zelvipipe::concat(defaultAlias(machineHostName()), " (doctor)");
    cfg.Model = kModel;
    cfg.Platform = platformLabel();
    cfg.Listen = ctx.opts.wait;

    const zelvipipe::CancelToken token = zelvipipe::CancelToken().child();
    zelvipipe::Result<zelvipipe::Diagnosis> result = zelvipipe::fail("zelvipipe: doctor did not run");
    if (auto interrupted = runUntilSignal(
            ctx, [&] { result = zelvipipe::RunDiagnosis(cfg, token); }, [&] { token.cancel(); }))
        return *interrupted;
    if (!result) {
        ctx.out.error(result.error().message());
        return kExitFailure;
    }
    for (const auto& f : result->Findings)
        ctx.out.emit(findingEvent(f));
    ctx.out.emit(doctorEvent(*result));
    return result->PeersLinked > 0 ? kExitOk : kExitFailure;
}

} // namespace zelvi::cli
