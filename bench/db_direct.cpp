// Replays recorded data-access work directly on SQLite in the host: the same
// statements the interface sent through IPC, and the same field decryptions,
// without the web view, the bridge or JSON. Prints, per operation, the median
// time of `runs` replays in milliseconds as JSON.
//   db_direct DATABASE PASSWORD RECORDING.json RUNS
// RECORDING: {"<operation>": [{"command": "plugin:sql|select", "query": …, "values": […]},
//                              {"command": "decrypt_data", "ciphertext": …}, …], …}
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "db/connection.h"

namespace {

using json = nlohmann::json;

db::Value to_value(const json& j) {
  if (j.is_null()) return nullptr;
  if (j.is_boolean()) return std::int64_t{j.get<bool>() ? 1 : 0};
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number()) return j.get<double>();
  return j.get<std::string>();
}

int replay(db::Connection& conn, const json& steps) {
  int work = 0;
  for (const auto& step : steps) {
    const std::string command = step.at("command");
    if (command == "decrypt_data") {
      auto r = crypto::decrypt_data(step.at("ciphertext").get<std::string>());
      work += r.ok() ? 1 : 0;
    } else if (command == "plugin:sql|select") {
      std::vector<db::Value> params;
      for (const auto& v : step.value("values", json::array())) params.push_back(to_value(v));
      auto rows = conn.query(step.at("query").get<std::string>(), params);
      if (!rows) {
        std::cerr << "replay failed: " << rows.error() << "\n";
        std::exit(1);
      }
      work += static_cast<int>(rows->size());
    }
  }
  return work;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: db_direct DATABASE PASSWORD RECORDING.json RUNS\n";
    return 2;
  }
  auto conn = db::Connection::open(argv[1]);
  if (!conn) {
    std::cerr << conn.error() << "\n";
    return 1;
  }
  if (auto s = crypto::derive_and_set_encryption_key(argv[2]); !s) {
    std::cerr << s.error() << "\n";
    return 1;
  }
  std::ifstream in(argv[3]);
  json recording = json::parse(in);
  int runs = std::stoi(argv[4]);
  json out = json::object();
  for (const auto& [name, steps] : recording.items()) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      replay(*conn, steps);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    out[name] = times[times.size() / 2];
  }
  std::cout << out.dump() << "\n";
  return 0;
}
