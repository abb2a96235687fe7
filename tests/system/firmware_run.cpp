#include "firmware_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

extern char **environ;

namespace sim::test {

const ElfImage &firmware_image() {
  static std::unique_ptr<ElfImage> image;
  if (!image) {
    try {
      image = std::make_unique<ElfImage>(ElfImage::load(TOVA_FIRMWARE_IMAGE));
    } catch (const ImageError &error) {
      ADD_FAILURE() << "the firmware image of the cross build is missing or unusable (build it with "
                       "`make firmware`): "
                    << error.what();
      throw;
    }
  }
  return *image;
}

namespace {
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

ProgramRun run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &stdout_path) {
  static int counter = 0;
  std::string stem = ::testing::TempDir() + "system_run_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string out_path = stem + ".out", err_path = stem + ".err";
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string &out_target = stdout_path.empty() ? out_path : stdout_path;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramRun run;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (stdout_path.empty()) run.out = slurp(out_path);
  run.err = slurp(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

std::string greeting_and_learning_lines() {
  std::string text = "Hello World !!!\r\n";
  for (int i = 0; i < 10; ++i) text += "Learning process (" + std::to_string(i) + ")\r\n";
  return text;
}

std::string prediction_prefix(int counter) { return "Prediction process (" + std::to_string(counter) + "), similarity ("; }

std::vector<int> prediction_similarities(const std::string &console) {
  static const std::regex line(R"(Prediction process \((\d+)\), similarity \((\d+)\)\r\n)");
  std::vector<int> similarities;
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it) {
    EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(similarities.size())) << "prediction counter";
    similarities.push_back(std::stoi((*it)[2]));
  }
  return similarities;
}

}  // namespace sim::test
