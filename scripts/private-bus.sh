# shellcheck shell=bash
# Sourced by the scripts that start a private system bus for the firmware service
# (the service test and try-window.sh), in a mount namespace of their own.

# Writes $1/bus.conf: a system bus listening on $1/bus/socket with the bus's default
# policy, the service files and bus policy installed under the prefix $2, and polkit's
# bus policy.
write_private_bus_config() {
  local work=$1 prefix=$2
  mkdir -m 755 "$work/bus"
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
  </policy>
  <servicedir>$prefix/share/dbus-1/system-services</servicedir>
  <include>$prefix/share/dbus-1/system.d/org.keelward.Firmware1.conf</include>
  <include>/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>
</busconfig>
CONF
}

# Lets polkitd see only the firmware action installed under the prefix $2 and one
# rule, read from standard input: folders under $1 are bound over polkit's own.
use_private_polkit() {
  local work=$1 prefix=$2
  mkdir -m 755 "$work/actions" "$work/rules" "$work/no-rules"
  cp "$prefix/share/polkit-1/actions/org.keelward.Keelward.policy" "$work/actions/"
  cat >"$work/rules/50-keelward.rules"
  chmod 644 "$work/actions"/* "$work/rules"/*
  mount --bind "$work/actions" /usr/share/polkit-1/actions
  mount --bind "$work/rules" /etc/polkit-1/rules.d
  mount --bind "$work/no-rules" /usr/share/polkit-1/rules.d
}
