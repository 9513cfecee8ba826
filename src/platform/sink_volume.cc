// Reads go by the sink's name, so a sink that has gone fails the call instead of
// silently reaching whatever output the server now prefers.
#include "platform/sink_volume.h"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <cmath>

#include "platform/pulse_connection.h"

namespace platform {

namespace {

struct ServerInfoReply {
  PulseConnection* connection;
  bool have = false;
  std::string defaultSink;
};

struct SinkInfoReply {
  PulseConnection* connection;
  bool found = false;
  pa_cvolume volume{};
};

struct SuccessReply {
  PulseConnection* connection;
  bool success = false;
};

// With the connection's lock held: the current volume of the sink called `name`.
bool querySink(PulseConnection& connection,
               const std::string& name,
               pa_cvolume& volume,
               std::string& error) {
  SinkInfoReply reply{&connection, false, {}};
  pa_operation* operation = pa_context_get_sink_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* reply = static_cast<SinkInfoReply*>(data);
        if (eol == 0 && info) {
          reply->found = true;
          reply->volume = info->volume;
        }
        reply->connection->signal();
      },
      &reply);
  if (!connection.await(operation, error))
    return false;
  if (!reply.found || !pa_cvolume_valid(&reply.volume)) {
    error = "no such output: " + name;
    return false;
  }
  volume = reply.volume;
  return true;
}

}  // namespace

SinkVolume::SinkVolume() = default;
SinkVolume::~SinkVolume() = default;

SinkVolume::OpenError SinkVolume::open(const std::string& clientName, std::string& error) {
  connection_ = std::make_unique<PulseConnection>();
  if (!connection_->connect(clientName, error)) {
    connection_.reset();
    return OpenError::kNoServer;
  }
  ServerInfoReply reply{connection_.get(), false, {}};
  {
    PulseConnection::Lock lock(*connection_);
    pa_operation* operation = pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* reply = static_cast<ServerInfoReply*>(data);
          if (info) {
            reply->have = true;
            reply->defaultSink = info->default_sink_name ? info->default_sink_name : "";
          }
          reply->connection->signal();
        },
        &reply);
    if (!connection_->await(operation, error))
      return OpenError::kNoServer;
  }
  if (!reply.have || reply.defaultSink.empty()) {
    error = "the server has no default output";
    return OpenError::kNoDefaultSink;
  }
  // The server names a default even when that sink has gone; it must exist now.
  float scalar = 0;
  sinkName_ = reply.defaultSink;
  if (!get(scalar, error)) {
    sinkName_.clear();
    return OpenError::kNoDefaultSink;
  }
  return OpenError::kNone;
}

bool SinkVolume::get(float& scalar, std::string& error) {
  if (!connection_ || sinkName_.empty()) {
    error = "no output";
    return false;
  }
  PulseConnection::Lock lock(*connection_);
  pa_cvolume volume;
  if (!querySink(*connection_, sinkName_, volume, error))
    return false;
  scalar = static_cast<float>(pa_cvolume_avg(&volume)) / static_cast<float>(PA_VOLUME_NORM);
  return true;
}

bool SinkVolume::set(float scalar, std::string& error) {
  if (!(scalar >= 0.0f && scalar <= 1.0f)) {
    error = "volume out of range";
    return false;
  }
  if (!connection_ || sinkName_.empty()) {
    error = "no output";
    return false;
  }
  PulseConnection::Lock lock(*connection_);
  // The channel count must be the sink's own, or the server refuses the volume.
  pa_cvolume volume;
  if (!querySink(*connection_, sinkName_, volume, error))
    return false;
  pa_cvolume_set(
      &volume, volume.channels,
      static_cast<pa_volume_t>(std::lround(scalar * static_cast<float>(PA_VOLUME_NORM))));
  SuccessReply reply{connection_.get(), false};
  pa_operation* operation = pa_context_set_sink_volume_by_name(
      connection_->context(), sinkName_.c_str(), &volume,
      [](pa_context*, int success, void* data) {
        auto* reply = static_cast<SuccessReply*>(data);
        reply->success = success != 0;
        reply->connection->signal();
      },
      &reply);
  if (!connection_->await(operation, error))
    return false;
  if (!reply.success) {
    error = connection_->lastError();
    return false;
  }
  return true;
}

}  // namespace platform
