// Replays recorded data-access work directly on SQLite in the host: the same
// statements the interface sent through IPC, and the same field decryptions,
// one decrypt_data per field, without the web view, the bridge or JSON.
//   db_direct DATABASE PASSWORD RECORDING.json RUNS
//     prints, per operation, the median time of RUNS replays in ms as JSON;
//   db_direct DATABASE PASSWORD RECORDING.json
//     opens the database, drops the list indexes (the reference reads the
//     tables as they were before them), prints "ready", then for each line
//     naming an operation replays it once and prints its time in ms.
// RECORDING: {"<operation>": [{"command": "plugin:sql|select", "query": …, "values": […],
//                               "decrypt": [column, …] (optional: decrypt these of every row)},
//                              {"command": "decrypt_data", "ciphertext": …}, …], …}
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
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
      if (!step.contains("decrypt")) continue;
      for (const auto& row : *rows) {
        for (std::size_t i = 0; i < row.values.size(); ++i) {
          const auto& name = (*row.columns)[i].name;
          const auto* text = std::get_if<std::string>(&row.values[i]);
          if (text == nullptr || text->empty()) continue;
          for (const auto& column : step.at("decrypt")) {
            if (column == name) work += crypto::decrypt_data(*text).ok() ? 1 : 0;
          }
        }
      }
    }
  }
  return work;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: db_direct DATABASE PASSWORD RECORDING.json [RUNS]\n";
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
  if (argc == 4) {
    if (auto r = conn->execute("DROP INDEX IF EXISTS idx_invoices_list"); !r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    std::cout << "ready" << std::endl;
    std::string name;
    while (std::getline(std::cin, name)) {
      if (!recording.contains(name)) {
        std::cout << "unknown operation " << name << std::endl;
        continue;
      }
      auto start = std::chrono::steady_clock::now();
      replay(*conn, recording.at(name));
      std::cout << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
                << std::endl;
    }
    return 0;
  }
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
