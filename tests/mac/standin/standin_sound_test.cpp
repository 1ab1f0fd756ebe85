// Recording with the desktop's sound: a sound server of the test's own (on
// null outputs, so no sound card is needed) plays one tone into its default
// output, the system's sound, and another into an output that its default
// input, the microphone, hears. A recording through the capture stream carries the tones of the
// sources it was asked for, judged by FFmpeg's decoding of the movie; the
// microphones are the server's inputs; with no server there is none.
#include "mac/bridge/bridge.hpp"
#include "mac/platform/audio_capture.hpp"
#include "mac/platform/windowserver.hpp"
#include "mac/standin/avcapture/capture.hpp"
#include "mac/standin/avcapture/sound.hpp"
#include "mac/standin/control.hpp"
#include "mac/video/mic.hpp"
#include "mac/video/screen_rec.hpp"
#include "tests/mac/video/video_support.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kSystemTone = 1000;
constexpr double kMicrophoneTone = 440;

// A program the test started, ended by its process id when the test ends.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> all_env(env);
        for (char** e = environ; *e != nullptr; ++e) all_env.emplace_back(*e);
        std::vector<char*> envp;
        for (const auto& e : all_env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A sine at 48 kHz, mono 16-bit.
void write_tone(const fs::path& path, double hz, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(48000 * seconds));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(std::lround(0.4 * 32767 * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

// The strength of one frequency in a stretch of the left channel of 16-bit
// stereo (Goertzel), as an amplitude in 0 ... 1.
double strength(const std::vector<int16_t>& stereo, size_t first, size_t frames, double hz) {
    const double w = 2 * std::numbers::pi * hz / 48000.0;
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + frames; ++i) {
        const double s = stereo[2 * i] / 32768.0 + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

class DesktopSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("pulseaudio") || !have("pactl") || !have("pacat")) {
            if (std::getenv("CI") != nullptr) FAIL() << "pulseaudio's server and tools are needed (scripts/install-deps.sh)";
            GTEST_SKIP() << "no pulseaudio server or tools on this machine";
        }
        // A short path: the server's socket name must fit a socket address.
        char pattern[] = "/tmp/vsound.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "server.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                          << (dir_ / "native").string() << "\n"
                                          << "load-module module-null-sink sink_name=speakers\n"
                                          << "load-module module-null-sink sink_name=room\n"
                                          << "load-module module-remap-source master=room.monitor "
                                             "source_name=desk source_properties=device.description=Desk\n"
                                          << "set-default-sink speakers\n"
                                          << "set-default-source desk\n";
        // A server of its own, as root too, that never reaches the real home.
        const std::vector<std::string> env{"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                           "XDG_CONFIG_HOME=" + dir_.string()};
        server_ = std::make_unique<Child>(
            std::vector<std::string>{"pulseaudio", "--daemonize=no", "-n", "-F", (dir_ / "server.pa").string(),
                                     "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
                                     "--log-target=stderr"},
            env);
        ASSERT_TRUE(server_->started());
        server_address_ = "unix:" + (dir_ / "native").string();
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::system(("PULSE_SERVER=" + server_address_ + " pactl info >/dev/null 2>&1").c_str()) != 0) {
            ASSERT_TRUE(server_->running()) << "the sound server ended";
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the sound server did not answer";
            std::this_thread::sleep_for(50ms);
        }
        setenv("PULSE_SERVER", server_address_.c_str(), 1);
        home_ = std::make_unique<test::TempDir>();
        standin::control::use_home(home_->path().string());
        ASSERT_TRUE(standin::control::configure("displays=640x480; sck=1; sound=1"));
        standin::avcapture::find_microphones();
    }

    void TearDown() override {
        players_.clear();
        server_.reset();
        unsetenv("PULSE_SERVER");
        (void)standin::control::configure("");
        standin::avcapture::set_microphones({standin::avcapture::Microphone{}});
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Plays a tone into an output of the server until the test ends. The
    // player keeps two seconds queued: one that a busy machine holds off the
    // processor for longer than its buffer runs dry, and the server plays
    // silence and then the tone on at another phase, which the recording
    // carries faithfully but the judgement takes for sound it lost. The
    // listeners, not the players, set the pace the server wakes at.
    void play(const std::string& sink, double hz) {
        const fs::path file = dir_ / (sink + ".raw");
        write_tone(file, hz, 60);
        players_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"pacat", "--playback", "--raw", "--latency-msec=2000", "--device=" + sink,
                                     "--format=s16le", "--rate=48000", "--channels=1"},
            std::vector<std::string>{"PULSE_SERVER=" + server_address_}, file.string()));
        ASSERT_TRUE(players_.back()->started());
    }

    // Records a source of the server with a short buffer until the test
    // ends; returns once its sound flows.
    void listen(const std::string& source) {
        const fs::path file = dir_ / (source + ".heard");
        players_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"sh", "-c",
                                     "exec parec --raw --latency-msec=20 --device=" + source +
                                         " --format=s16le --rate=48000 --channels=1 >" + file.string()},
            std::vector<std::string>{"PULSE_SERVER=" + server_address_}));
        const auto until = std::chrono::steady_clock::now() + 15s;
        std::error_code error;
        while (!fs::exists(file, error) || fs::file_size(file, error) < 48000) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << source << " gave no sound";
            std::this_thread::sleep_for(20ms);
        }
    }

    fs::path dir_;
    std::string server_address_;
    std::unique_ptr<Child> server_;
    std::vector<std::unique_ptr<Child>> players_;
    std::unique_ptr<test::TempDir> home_;
};

std::vector<std::string> microphone_names() {
    const objc::AutoreleasePool pool;
    std::vector<std::string> names;
    for (const id d : mic::list_devices()) {
        names.push_back(objc::string_from_nsstring(objc::send<id>(d, objc::selector("localizedName"))));
    }
    return names;
}

TEST_F(DesktopSound, TheServersInputsAreTheMicrophonesAndWithoutAServerThereIsNone) {
    // The output's monitor hears what is played, not a room: only the input
    // is a microphone.
    EXPECT_EQ(microphone_names(), std::vector<std::string>{"Desk"});

    setenv("PULSE_SERVER", ("unix:" + (dir_ / "nobody-here").string()).c_str(), 1);
    EXPECT_EQ(microphone_names(), std::vector<std::string>{});
    auto capture = mic::start(std::nullopt, [](std::span<const StereoFrame>, uint32_t, int64_t) {});
    EXPECT_FALSE(capture.started);
}

TEST_F(DesktopSound, ARecordingCarriesTheSoundOfTheSourcesItWasAskedFor) {
    play("speakers", kSystemTone);
    play("room", kMicrophoneTone);
    // A server on null outputs wakes in blocks of up to two seconds until a
    // listener asks for less, as a desktop's level meter does; the recording
    // is judged once both sources run at that pace.
    listen("speakers.monitor");
    listen("desk");
    struct Case {
        bool mic, system_audio;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "mic " << c.mic << ", system sound " << c.system_audio);
        test::TempDir out;
        screen_rec::ScreenRecRequest request;
        request.display_id = CGMainDisplayID();
        request.source_rect = CGRect{{0, 0}, {320, 240}};
        request.width = 320;
        request.height = 240;
        request.output_path = (out.path() / "clip.mp4").string();
        request.mic = c.mic;
        request.system_audio = c.system_audio;
        auto outcome = screen_rec::start(request);
        auto* recording = std::get_if<screen_rec::ScreenRecording>(&outcome);
        ASSERT_NE(recording, nullptr) << "the capture stream did not start";
        std::this_thread::sleep_for(4s);
        const auto stopped = screen_rec::stop(*recording);
        ASSERT_TRUE(stopped) << stopped.error();

        const auto sound = video_test::decode_sound(request.output_path);
        const size_t frames = sound.size() / 2;
        ASSERT_GT(frames, 3 * 48000u);
        // The second half, clear of the server's start-up (a server on null
        // outputs takes a second or two to settle its buffering).
        const size_t first = frames / 2, length = frames / 3;
        const double system = strength(sound, first, length, kSystemTone);
        const double microphone = strength(sound, first, length, kMicrophoneTone);
        const double neither = strength(sound, first, length, 700);
        EXPECT_LT(neither, 0.01);
        if (c.system_audio) EXPECT_GT(system, 0.1); else EXPECT_LT(system, 0.01);
        if (c.mic) EXPECT_GT(microphone, 0.1); else EXPECT_LT(microphone, 0.01);
    }
}


// A busy machine makes the server's measure of when a read was heard jump by
// tens of milliseconds; the stamps stay a read's length apart, as a device's
// own clock keeps them, while following a gap in the sound at once and a
// source clock that runs apart from the host's.
TEST(SoundReadClock, StampsKeepTheSourcesOwnPaceThroughAJitteryMeasure) {
    constexpr double length = 1024.0 / 48000.0;
    struct Case {
        const char* what;
        double pace;       // the source's seconds per host second
        size_t gap_at;     // the read after which the server dropped half a second; 0 for none
        double jitter;     // the measure's error, up to this either way, s
    };
    for (const Case c : {Case{"steady, busy", 1.0, 0, 0.04}, Case{"a dropped half second", 1.0, 150, 0.04},
                         Case{"a source clock 0.1 % fast", 1.001, 0, 0.02}}) {
        SCOPED_TRACE(c.what);
        standin::sound::ReadClock clock;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> error(-c.jitter, c.jitter);
        double heard = 1000.0;  // host time the read's first frame was heard
        double last = 0;
        for (size_t n = 0; n < 600; ++n) {
            if (c.gap_at != 0 && n == c.gap_at) heard += 0.5;
            const double at = clock.stamp(heard + error(random), length);
            if (n > 0) {
                const double step = at - last;
                if (c.gap_at != 0 && n == c.gap_at) {
                    EXPECT_NEAR(step, length + 0.5, 0.05) << "read " << n;
                } else {
                    EXPECT_NEAR(step, length, 0.002) << "read " << n;
                }
            }
            // Once settled, a stamp is where the sound was.
            if (n > 300) {
                EXPECT_NEAR(at, heard, 0.012) << "read " << n;
            }
            last = at;
            heard += length / c.pace;
        }
    }
}

}  // namespace
