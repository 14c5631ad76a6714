// Where the audio devices come from (C++, for tests).
#pragma once

#include <string>
#include <vector>

struct AudioDeviceEntry {
    std::string uid;
    bool output = false;
    bool input = false;
};

class AudioDeviceSource {
public:
    virtual ~AudioDeviceSource() = default;
    // The devices in order; the first output and the first input device are the defaults.
    virtual std::vector<AudioDeviceEntry> Devices() = 0;
};

// A fixed table that replaces the host's devices for its lifetime.
class AudioDeviceFixture : public AudioDeviceSource {
public:
    AudioDeviceFixture();
    ~AudioDeviceFixture() override;
    void Add(const std::string &uid, bool output, bool input)
    {
        devices_.push_back({uid, output, input});
    }
    std::vector<AudioDeviceEntry> Devices() override { return devices_; }

private:
    std::vector<AudioDeviceEntry> devices_;
};

// The cards of an ALSA proc tree ("/proc/asound" by default).
std::vector<AudioDeviceEntry> AudioDevices_FromProc(const std::string &root);
