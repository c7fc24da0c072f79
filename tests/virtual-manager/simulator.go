// An independent simulator of an ESX host or a vCenter server, whose one account is root with the password in $PASSWORD.
//
//	simulator esx|vcenter PORT CERTIFICATE KEY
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
	model.Service.Listen = &url.URL{Host: "127.0.0.1:" + os.Args[2], User: url.UserPassword("root", os.Getenv("PASSWORD"))}
	model.Service.NewServer()
	select {}
}
