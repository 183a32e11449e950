echo -- replies from a peer that answers at once and one that answers late
ping -n 3 192.168.50.2
echo lasterror %lasterror%
ping -n 2 -l 64 192.168.50.3
echo -- a silent peer: every request times out
ping -n 3 192.168.50.4
echo lasterror %lasterror%
echo -- replies of the wrong length, and from the wrong address, are not taken
ping -n 2 192.168.50.5
ping -n 1 192.168.50.6
echo -- a source address of the interface, and one of no interface
ping -n 1 -s 192.168.50.10 192.168.50.1
ping -n 1 -s 192.168.50.99 192.168.50.1
echo lasterror %lasterror%
echo -- argument errors
ping
echo lasterror %lasterror%
ping 192.168.50.1 192.168.50.2
ping -n 0 192.168.50.1
ping -n 10001 192.168.50.1
ping -l 15 192.168.50.1
ping -l 32769 192.168.50.1
ping 192.168.50
ping -s 1.2.3 192.168.50.1
ping -x 192.168.50.1
echo lasterror %lasterror%
ping 169.254.10.1
echo lasterror %lasterror%
echo -- IPv6: the address the router's prefix gave, once it is checked
stall 3000000
ping -_ip6 -n 2 2001:db8:50::1
ping -_ip6 -n 1 fe80::5054:ff:fe00:5001
ping -_ip6 -n 1 -s fe80::5054:ff:fe12:3456 fe80::5054:ff:fe00:5001
