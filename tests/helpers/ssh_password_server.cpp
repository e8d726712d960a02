// ssh_password_server HOST_KEY PORT_FILE LOG USER PASSWORD: an SSH server on
// 127.0.0.1 for the whole-program tests, where OpenSSH's cannot check a
// password without an account made for it. Takes calls one after another;
// lets USER in with PASSWORD only (each try goes to LOG as "password OK" or
// "password BAD"), accepts a pty (its terminal type and size to LOG) and a
// shell, greets, and answers what it gets in hex until the call ends.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <string>

namespace {

FILE* log_file = nullptr;

void Log(const std::string& line) {
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

void Serve(ssh_session s, const std::string& user, const std::string& password) {
  if (ssh_handle_key_exchange(s) != SSH_OK) return;
  ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD);
  ssh_channel channel = nullptr;
  bool authed = false, shell = false;
  while (!shell) {
    ssh_message m = ssh_message_get(s);
    if (m == nullptr) return;
    const int type = ssh_message_type(m), sub = ssh_message_subtype(m);
    if (type == SSH_REQUEST_AUTH && sub == SSH_AUTH_METHOD_PASSWORD) {
      const bool ok = user == ssh_message_auth_user(m) && password == ssh_message_auth_password(m);
      Log(ok ? "password OK" : "password BAD");
      if (ok) {
        authed = true;
        ssh_message_auth_reply_success(m, 0);
      } else {
        ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
      }
    } else if (type == SSH_REQUEST_AUTH) {
      ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
      ssh_message_reply_default(m);
    } else if (authed && type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION) {
      channel = ssh_message_channel_request_open_reply_accept(m);
    } else if (channel != nullptr && type == SSH_REQUEST_CHANNEL && sub == SSH_CHANNEL_REQUEST_PTY) {
      Log(std::string("pty ") + ssh_message_channel_request_pty_term(m) + " " +
          std::to_string(ssh_message_channel_request_pty_width(m)) + "x" +
          std::to_string(ssh_message_channel_request_pty_height(m)));
      ssh_message_channel_request_reply_success(m);
    } else if (channel != nullptr && type == SSH_REQUEST_CHANNEL && sub == SSH_CHANNEL_REQUEST_SHELL) {
      ssh_message_channel_request_reply_success(m);
      shell = true;
    } else {
      ssh_message_reply_default(m);
    }
    ssh_message_free(m);
  }
  const char greeting[] = "PASSWORD BOARD\r\n";
  ssh_channel_write(channel, greeting, sizeof greeting - 1);
  char buf[4096];
  int n;
  while ((n = ssh_channel_read(channel, buf, sizeof buf, 0)) > 0) {
    std::string hex = "[";
    for (int i = 0; i < n; i++) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", unsigned(uint8_t(buf[i])));
      hex += two;
    }
    hex += "]";
    ssh_channel_write(channel, hex.data(), uint32_t(hex.size()));
  }
  ssh_channel_free(channel);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  log_file = std::fopen(argv[3], "a");
  if (log_file == nullptr) return 2;
  ssh_bind bind = ssh_bind_new();
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT_STR, "0");
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, argv[1]);
  if (ssh_bind_listen(bind) != SSH_OK) return 3;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 3;
  // The port appears whole: written beside, then renamed.
  const std::string tmp = std::string(argv[2]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 3;
  std::fprintf(f, "%d\n", ntohs(addr.sin_port));
  std::fclose(f);
  if (std::rename(tmp.c_str(), argv[2]) != 0) return 3;
  for (;;) {
    ssh_session s = ssh_new();
    if (ssh_bind_accept(bind, s) == SSH_OK) Serve(s, argv[4], argv[5]);
    ssh_disconnect(s);
    ssh_free(s);
  }
}
