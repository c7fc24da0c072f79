// An independent simulator of an ESX host or a vCenter server, whose one account is root with the password in $PASSWORD.
//
//	simulator esx|vcenter PORTFILE CERTIFICATE KEY
//
// It takes a free port and writes its number to PORTFILE once it accepts connections.
package main

import (
	"crypto/tls"
	"log"
	"net/url"
	"os"

	"github.com/vmware/govmomi/simulator"
)

func main() {
	model := simulator.ESX()
	if os.Args[1] == "vcenter" {
		model = simulator.VPX()
	}
	certificate, err := tls.LoadX509KeyPair(os.Args[3], os.Args[4])
	if err == nil {
		err = model.Create()
	}
	if err != nil {
		log.Fatal(err)
	}
	model.Service.TLS = &tls.Config{Certificates: []tls.Certificate{certificate}}
	model.Service.Listen = &url.URL{Host: "127.0.0.1:0", User: url.UserPassword("root", os.Getenv("PASSWORD"))}
	server := model.Service.NewServer()
	portFile := os.Args[2]
	if err := os.WriteFile(portFile+".new", []byte(server.URL.Port()), 0o600); err != nil {
		log.Fatal(err)
	}
	if err := os.Rename(portFile+".new", portFile); err != nil {
		log.Fatal(err)
	}
	select {}
}
